// Every view of both windows in both themes: an accessibility scan (serious and critical
// findings fail) at 1280×800 and 700×600, with a screenshot of each kept in the test output; at
// 1280×800 a walk with Tab that finds each control's focus ring; and at both sizes, with a toast shown
// on the dashboard's pages, no control under it.
import assert from "node:assert/strict";
import { scan, snapshot, tabWalk } from "./a11y.mjs";
import { toastsOverControls } from "./toasts.mjs";

const WIDE = { width: 1280, height: 800 };
const NARROW = { width: 700, height: 600 };
const THEMES = ["black", "light"];
const today = new Date().toISOString();

const record = (id, text, words) => ({
  id, text, raw_text: null, word_count: words, duration_seconds: 4, transcription_ms: 420, model: "base.en", timestamp: today,
});
const entry = (id, original, replacement, category = null) => ({
  id, original, replacement, category, autoDetectedMetadata: null, auditReviewedAt: null,
  createdAt: "2026-06-01T10:00:00Z", updatedAt: "2026-06-01T10:00:00Z",
});
const suggestion = (id, word, confidence) => ({
  id, detectedWord: word, suggestedReplacement: "Kubernetes", confidence, reason: "whisperKnownFailure", occurrenceCount: 3,
  firstSeen: "2026-06-01T10:00:00Z", lastSeen: "2026-06-02T10:00:00Z", dismissed: false, accepted: false,
});

/** A signed-in user with figures, history, suggestions and dictionary entries on every page. */
const fullAnswers = {
  get_statistics: { total_words: 18_234, total_seconds: 5400, total_sessions: 310, first_used: null, last_used: null },
  get_history: [record("r1", "ship it", 1), record("r2", "deploy the kubernetes cluster before lunch", 6)],
  vocabulary_suggestions: [suggestion("s1", "kubernetes", 0.9), suggestion("s2", "jira", 0.6)],
  vocabulary_list: [
    entry("e1", "webhook", "WebHook", "product"),
    entry("e2", "k8s", "Kubernetes", "auto-detected"),
    entry("e3", "supercalifragilisticexpialidocious-internal-codename", "Project Hummingbird Deployment Pipeline"),
  ],
  vocabulary_suspicious_entries: [{ entry: entry("e2", "k8s", "Kubernetes", "auto-detected"), risk: "high", reason: "Legacy auto-detected entry" }],
  vocabulary_suspicious_summary: [{ risk: "high", reason: "Legacy auto-detected entry", count: 1 }],
};

/** Scans, walks with Tab and photographs the page wide, scans and photographs it narrow, then restores the wide size. */
async function visit(env, page, name, findings, { narrow = true } = {}) {
  const covered = async (view) => (await toastsOverControls(page)).map((f) => `[${view}] ${f}`);
  await page.setViewportSize(WIDE);
  findings.push(...(await scan(page, `${name} 1280`)));
  findings.push(...(await tabWalk(page, `${name} 1280`)));
  await snapshot(env, page, `view-${name}`);
  findings.push(...(await covered(`${name} 1280`)));
  if (!narrow) return;
  await page.setViewportSize(NARROW);
  findings.push(...(await scan(page, `${name} 700`)));
  await snapshot(env, page, `view-${name}-700`);
  findings.push(...(await covered(`${name} 700`)));
  await page.setViewportSize(WIDE);
}

/** A build that updates itself (for the toast below). */
const UPDATABLE = { shellAnswers: { "app.bundle_type": "appimage" } };

/**
 * Raises the one toast that stays until dismissed (an update that cannot install from where the app
 * runs: three lines long), from the Settings page's update check, in a page opened UPDATABLE.
 */
async function raiseLastingToast(page) {
  // The dashboard's own silent check comes first (3 s after it mounts); the next waits five minutes,
  // so the version below is found only by the button.
  await page.waitForFunction(() => window.__mock.shellCallsOf("updater.check").length > 0);
  await page.evaluate(() =>
    window.__mock
      .onShell("updater.check", () => ({ version: "2.9.0", currentVersion: "2.8.4", date: null, body: null }))
      .onShell("updater.download_and_install", () => Promise.reject("Failed to move the update into place: Invalid cross-device link (os error 18)")),
  );
  await page.getByTestId("sidebar").getByRole("button", { name: "Settings" }).click();
  await page.getByRole("button", { name: "Check for updates" }).click();
  await page.getByRole("dialog").filter({ hasText: "Update Available" }).getByRole("button", { name: "Download & Install" }).click();
  await page.getByTestId("toast").filter({ hasText: "can't update from this location" }).waitFor();
}

/**
 * Opens the dashboard signed in, past the welcome screen: clicked through, as a user does (what a screen
 * focuses next then comes after a click, not a key), or with Escape where an overlay covers it.
 */
async function openSignedIn(env, theme, scenario = {}, { through = "click" } = {}) {
  const opened = await env.open({ label: "dashboard", theme, answers: fullAnswers, ...scenario }, WIDE);
  await opened.page.getByTestId("welcome-back").waitFor();
  if (through === "click") await opened.page.getByRole("button", { name: "Continue to Zandrel" }).click();
  else await opened.page.keyboard.press("Escape");
  return opened;
}

function report(findings) {
  if (findings.length) console.log(findings.map((f) => `    ${f}`).join("\n"));
  assert.equal(findings.length, 0, `${findings.length} accessibility findings (listed above)`);
}

export const viewTests = THEMES.flatMap((theme) => [
  {
    name: `views (${theme}): dashboard pages, dialogs and overlays pass the accessibility scan`,
    async run(env) {
      const findings = [];
      const { page } = await openSignedIn(env, theme, { onboardingComplete: false, ...UPDATABLE });
      const onboarding = page.getByTestId("onboarding");
      await onboarding.waitFor();
      await visit(env, page, `${theme}-onboarding-1`, findings);
      await onboarding.getByRole("button", { name: "Next" }).click();
      await visit(env, page, `${theme}-onboarding-2`, findings);
      await onboarding.getByRole("button", { name: "Get Started" }).click();
      await onboarding.waitFor({ state: "detached" });
      await raiseLastingToast(page);
      await page.getByTestId("sidebar").getByRole("button", { name: "Home", exact: true }).click();

      await page.getByTestId("stats-cards").waitFor();
      await visit(env, page, `${theme}-home`, findings);
      for (const [button, testId] of [
        ["History", "page-history"],
        ["Dictionary", "review-card"], // named "Dictionary, 2 pending" by its badge
        ["Shortcuts", "shortcut-row-Push-to-Talk"],
        ["Settings", "behavior-card"],
      ]) {
        await page.getByTestId("sidebar").getByRole("button", { name: new RegExp(`^${button}`) }).click();
        await page.getByTestId(testId).first().waitFor();
        await visit(env, page, `${theme}-${button.toLowerCase()}`, findings);
      }

      await page.getByTestId("sidebar").getByRole("button", { name: "Home", exact: true }).click();
      await page.getByRole("button", { name: "Share stats" }).click();
      await page.getByTestId("share-stats").waitFor();
      await page.getByTestId("card-words").filter({ hasText: "18" }).waitFor();
      await visit(env, page, `${theme}-share-stats`, findings);
      await page.keyboard.press("Escape");
      await page.getByTestId("share-stats").waitFor({ state: "detached" });

      await page.evaluate(() =>
        window.__mock.fire("auth-state-changed", {
          ...window.__e2e.signedOut,
          status: "session_expired",
          error: "Session expired. Please sign in again.",
        }),
      );
      await page.getByTestId("session-expired-overlay").waitFor();
      await visit(env, page, `${theme}-session-expired`, findings);
      report(findings);
      await page.context().close();
    },
  },
  {
    name: `views (${theme}): sign-in, pending, failure, welcome, model setup and update screens pass the scan`,
    async run(env) {
      const findings = [];
      {
        const { page } = await env.open({ label: "dashboard", theme, signedIn: false, held: ["init_auth"] }, WIDE);
        await page.getByTestId("sign-in-loading").waitFor();
        await visit(env, page, `${theme}-sign-in-loading`, findings, { narrow: false });
        await page.evaluate(() => window.__heldFromStart.init_auth.resolveNext(null));
        await page.getByTestId("sign-in-screen").waitFor();
        await visit(env, page, `${theme}-sign-in`, findings);
        await page.evaluate(() => {
          window.__mock.authState = { ...window.__e2e.signedOut, status: "loading" };
        });
        await page.getByRole("button", { name: "Sign in with Browser" }).click();
        await page.getByTestId("awaiting-browser").waitFor();
        await visit(env, page, `${theme}-sign-in-pending`, findings);
        await page.context().close();
      }
      {
        const { page } = await env.open(
          { label: "dashboard", theme, signedIn: false, failures: { start_web_login: "Could not reach the sign-in service." } },
          WIDE,
        );
        await page.getByRole("button", { name: "Sign in with Browser" }).click();
        await page.getByRole("alert").filter({ hasText: "Could not reach the sign-in service." }).waitFor();
        await visit(env, page, `${theme}-sign-in-failed`, findings);
        await page.context().close();
      }
      {
        const { page } = await env.open({ label: "dashboard", theme, heldTimerMs: 1300 }, WIDE);
        await page.getByTestId("welcome-back").waitFor();
        await visit(env, page, `${theme}-welcome`, findings);
        await page.context().close();
      }
      {
        const { page } = await openSignedIn(env, theme, {
          modelDownloaded: false,
          answers: {
            get_models: [
              { name: "tiny.en", display_name: "Tiny English", size_mb: 75, downloaded: false },
              { name: "base.en", display_name: "Base English", size_mb: 142, downloaded: true },
              { name: "small.en", display_name: "Small English", size_mb: 466, downloaded: false },
            ],
          },
        });
        await page.getByTestId("model-setup").waitFor();
        await visit(env, page, `${theme}-model-setup`, findings);
        await page.evaluate(() => {
          window.__download = window.__mock.hold("download_model");
        });
        await page.getByRole("button", { name: "Small English model" }).click();
        await page.getByRole("button", { name: "Download & continue" }).click();
        await page.evaluate(() => window.__mock.fire("download-progress", { downloaded: 233_000_000, total: 466_000_000, percent: 50 }));
        await page.getByText("233.0 MB / 466.0 MB").waitFor();
        await visit(env, page, `${theme}-model-download`, findings);
        await page.context().close();
      }
      {
        const { page } = await openSignedIn(env, theme, { updateRequired: { minVersion: "2.9.0" } }, { through: "key" });
        await page.getByTestId("update-required-overlay").waitFor();
        await visit(env, page, `${theme}-update-required`, findings);
        await page.context().close();
      }
      report(findings);
    },
  },
  {
    name: `views (${theme}): the pill idle, listening and processing passes the scan`,
    async run(env) {
      const findings = [];
      const { page } = await env.open({ label: "main", theme });
      const state = (s) => page.locator(`[data-testid="widget"][data-state="${s}"]`).waitFor();
      await state("idle");
      findings.push(...(await scan(page, `${theme}-pill-idle`)));
      await page.evaluate(() => {
        window.__transcribe = window.__mock.hold("transcribe_and_inject");
      });
      await page.getByTestId("pill").click();
      await state("listening");
      findings.push(...(await scan(page, `${theme}-pill-listening`)));
      await page.getByRole("button", { name: "Stop recording and insert text" }).click();
      await state("processing");
      findings.push(...(await scan(page, `${theme}-pill-processing`)));
      await snapshot(env, page, `view-${theme}-pill-processing`);
      report(findings);
      await page.context().close();
    },
  },
]);
