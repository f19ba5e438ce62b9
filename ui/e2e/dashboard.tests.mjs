// End-to-end cases of the dashboard pages against the mock bridge.
import assert from "node:assert/strict";
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { controlsUnderToasts, toastsOverControls } from "./toasts.mjs";

const VIEW = { width: 1024, height: 700 };
const calls = (page, command) => page.evaluate((c) => window.__mock.callsOf(c), command);
const fire = (page, event, payload = null) => page.evaluate(([e, p]) => window.__mock.fire(e, p), [event, payload]);

async function waitFor(fn, what, timeout = 5000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const called = (page, command, what = command) => waitFor(async () => (await calls(page, command)).at(-1), what);

/** Opens the dashboard window signed in, past the welcome screen. */
async function openDashboard(env, scenario = {}, viewport = VIEW) {
  const opened = await env.open({ label: "dashboard", ...scenario }, viewport);
  const { page } = opened;
  await page.getByTestId("welcome-back").waitFor();
  await page.keyboard.press("Escape");
  await page.getByTestId("dashboard").waitFor();
  return opened;
}

async function toast(page, text) {
  const t = page.getByTestId("toast").filter({ hasText: text });
  await t.first().waitFor({ timeout: 5000 });
  return t.first();
}

const shot = (env, page, name) => page.screenshot({ path: join(env.shots, `${name}.png`) });

const record = (id, text, extra = {}) => ({
  id,
  text,
  raw_text: null,
  word_count: text.split(" ").length,
  duration_seconds: 4,
  transcription_ms: 420,
  model: "base.en",
  timestamp: new Date().toISOString(),
  ...extra,
});

const suggestion = (id, word, extra = {}) => ({
  id,
  detectedWord: word,
  suggestedReplacement: "Kubernetes",
  confidence: 0.9,
  reason: "whisperKnownFailure",
  occurrenceCount: 3,
  firstSeen: "2026-06-01T10:00:00Z",
  lastSeen: "2026-06-02T10:00:00Z",
  dismissed: false,
  accepted: false,
  ...extra,
});

const entry = (id, original, replacement, category = null) => ({
  id,
  original,
  replacement,
  category,
  autoDetectedMetadata: null,
  auditReviewedAt: null,
  createdAt: "2026-06-01T10:00:00Z",
  updatedAt: "2026-06-01T10:00:00Z",
});

export const dashboardTests = [
  {
    name: "the pill's crash client loads after the first paint and relays reports to the native side",
    async run(env) {
      const { page } = await env.open({ label: "main" });
      await page.locator('[data-testid="widget"][data-state="idle"]').waitFor();
      await page.waitForFunction(() => window.__ZANDREL_CRASH__ !== undefined);
      await page.evaluate(() => window.__ZANDREL_CRASH__.captureMessage("relay probe"));
      await waitFor(async () => (await page.evaluate(() => window.__mock.shellCallsOf("crash.envelope"))).length > 0, "an envelope");
      await page.context().close();
    },
  },
  {
    name: "dashboard home: figures, recent activity, copy, delete, View All and the sidebar badge",
    async run(env) {
      const history = Array.from({ length: 7 }, (_, i) => record(`r${i}`, `note number ${i} about kubernetes, today`));
      const { page, errors } = await openDashboard(env, {
        answers: {
          get_statistics: { total_words: 1200, total_seconds: 3600, total_sessions: 12, first_used: null, last_used: null },
          get_history: history,
          vocabulary_suggestions: [suggestion("s1", "kubernetes")],
        },
      });
      await page.getByTestId("stats-cards").waitFor();
      assert.equal(await page.getByTestId("stat-Words").textContent(), "1,200");
      assert.equal(await page.getByTestId("stat-Speaking Time").textContent(), "1h 0m");
      assert.equal(await page.getByTestId("stat-Avg Pace").textContent(), "20 wpm");
      assert.equal(await page.getByTestId("history-row").count(), 5);
      assert.equal(await page.locator("mark").first().textContent(), "kubernetes,");
      assert.equal(await page.getByTestId("suggestion-badge").textContent(), "1");
      await shot(env, page, "dashboard-home");

      const row = page.getByTestId("history-row").first();
      await row.hover();
      await env.withClipboard(async () => {
        await row.getByRole("button", { name: "Copy text" }).click();
        await waitFor(async () => (await page.evaluate(() => navigator.clipboard.readText())) === history[0].text, "clipboard");
      });
      await row.getByRole("button", { name: "Delete transcription" }).click();
      assert.deepEqual(await called(page, "delete_history_record"), { id: "r0" });
      await waitFor(async () => (await page.getByTestId("history-row").first().textContent()).includes("number 1"), "row removed");

      await page.keyboard.press("Control+Shift+F");
      await page.locator("#sentry-feedback").waitFor({ state: "attached" });
      await waitFor(
        async () => (await page.evaluate(() => window.__mock.shellCallsOf("crash.breadcrumb"))).some((c) => c.breadcrumb.message === "feedback.dialog_opened"),
        "the feedback breadcrumb",
      );
      await shot(env, page, "feedback-form");
      await page.keyboard.press("Escape");

      await page.getByRole("button", { name: "View All" }).click();
      await page.getByTestId("page-history").waitFor();
      assert.equal(await page.getByTestId("history-row").count(), 6);
      assert.deepEqual(errors, []);
      await page.context().close();
    },
  },
  {
    name: "history delete: a double-click deletes one row, never the one that slides under the pointer",
    async run(env) {
      const history = Array.from({ length: 4 }, (_, i) => record(`r${i}`, `note number ${i}`));
      const { page, errors } = await openDashboard(env, { answers: { get_history: history } });
      await page.getByTestId("sidebar").getByRole("button", { name: "History" }).click();
      await page.getByTestId("page-history").waitFor();
      const rows = page.getByTestId("history-row");
      const texts = async () => (await rows.allTextContents()).map((t) => t.match(/note number \d/)[0]);
      const deleteOf = (i) => rows.nth(i).getByRole("button", { name: "Delete transcription" });
      const box = await deleteOf(0).boundingBox();
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 2;
      await page.mouse.move(x, y);
      await shot(env, page, "history-rows-before-double-click");

      // The first click of a double-click deletes its row; the next row's button then sits where the
      // pointer is when the second click comes (the click count tells it from a click of its own).
      await page.mouse.down({ clickCount: 1 });
      await page.mouse.up({ clickCount: 1 });
      await waitFor(async () => (await texts())[0] === "note number 1", "the first row gone");
      const under = await page.evaluate(([px, py]) => document.elementFromPoint(px, py)?.closest("button")?.getAttribute("aria-label"), [x, y]);
      assert.equal(under, "Delete transcription", "the next row's delete lies under the pointer");
      await page.mouse.down({ clickCount: 2 });
      await page.mouse.up({ clickCount: 2 });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0))))); // two frames later a handled click would show
      assert.deepEqual(await calls(page, "delete_history_record"), [{ id: "r0" }]);
      assert.deepEqual(await texts(), ["note number 1", "note number 2", "note number 3"]);
      await shot(env, page, "history-rows-after-double-click");

      // A press that began on one row's delete never deletes the row under the release: a record that
      // arrives during the press pushes the pressed row down and puts the new one's button under it.
      await page.evaluate((list) => window.__mock.answer("get_history", list), [record("n1", "note number 9"), ...history.slice(1)]);
      await page.mouse.move(x, y);
      await page.mouse.down({ clickCount: 1 });
      await fire(page, "transcription-recorded");
      await waitFor(async () => (await texts())[0] === "note number 9", "the new record on top");
      await page.mouse.up({ clickCount: 1 });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0)))));
      assert.ok(!(await calls(page, "delete_history_record")).some((c) => c.id === "n1"), "the row that slid in stays");
      assert.equal((await texts())[0], "note number 9");

      // A click of its own on the next row, and the keyboard, still delete.
      await deleteOf(0).click();
      await waitFor(async () => (await texts())[0] !== "note number 9", "the clicked row gone");
      await deleteOf(0).focus();
      await page.keyboard.press("Enter");
      await waitFor(async () => (await calls(page, "delete_history_record")).length === 3, "the keyboard's delete");
      assert.deepEqual((await calls(page, "delete_history_record")).slice(1), [{ id: "n1" }, { id: "r1" }]);
      assert.deepEqual(errors, []);
      await page.context().close();
    },
  },
  {
    name: "history page: export toasts, clear asks first and a failed clear shows the core's text",
    async run(env) {
      const { page } = await openDashboard(env, {
        answers: { get_history: [record("r1", "one record")], export_history: { path: "/tmp/h.csv", record_count: 1 } },
        failures: { clear_history: "Statistics storage lock poisoned" },
      });
      await page.getByRole("button", { name: "History" }).click();
      await page.getByRole("button", { name: "Export CSV" }).click();
      await toast(page, "Exported 1 transcription to CSV.");
      await page.getByRole("button", { name: "Clear History" }).click();
      await page.getByRole("dialog").getByText("Clear all history?").waitFor();
      await shot(env, page, "history-clear-confirm");
      await page.getByRole("button", { name: "Clear All" }).click();
      await toast(page, "Failed to clear history: Statistics storage lock poisoned");
      assert.equal(await page.getByTestId("history-row").count(), 1);
      await page.evaluate(() => window.__mock.fail("export_history", "Selected save folder does not exist"));
      await page.getByRole("button", { name: "Export CSV" }).click();
      await toast(page, "Failed to export history: Selected save folder does not exist");
      await page.context().close();
    },
  },
  {
    name: "the account menu and a dialog keep the page out of reach: hidden from screen readers, a press outside only closes them",
    async run(env) {
      const { page } = await openDashboard(env, { answers: { get_history: [record("r1", "one record")] } });
      const nav = page.getByRole("navigation", { name: "Pages" });
      await nav.getByRole("button", { name: "History" }).click();
      const dictionary = await nav.getByRole("button", { name: "Dictionary" }).boundingBox();
      const onHistory = async () => (await nav.getByRole("button", { name: "History" }).getAttribute("aria-current")) === "page";
      const rootHidden = () => page.evaluate(() => document.getElementById("root").getAttribute("aria-hidden"));

      await page.getByRole("button", { name: /^Account / }).click();
      await page.getByRole("menu").waitFor();
      assert.equal(await rootHidden(), "true", "the page behind the menu is hidden from screen readers");
      await page.mouse.click(dictionary.x + dictionary.width / 2, dictionary.y + dictionary.height / 2);
      await page.getByRole("menu").waitFor({ state: "detached" });
      assert.ok(await onHistory(), "the press that closed the menu did not reach the sidebar");
      assert.equal(await rootHidden(), null);

      await page.getByRole("button", { name: "Clear History" }).click();
      await page.getByRole("dialog").waitFor();
      assert.equal(await rootHidden(), "true", "the page behind the dialog is hidden from screen readers");
      await page.mouse.click(dictionary.x + dictionary.width / 2, dictionary.y + dictionary.height / 2);
      await page.getByRole("dialog").waitFor({ state: "detached" });
      assert.ok(await onHistory(), "the press that closed the dialog did not reach the sidebar");
      await page.context().close();
    },
  },
  {
    name: "narrow window starts with the sidebar collapsed; widening expands it",
    async run(env) {
      const { page } = await openDashboard(env, {}, { width: 700, height: 600 });
      assert.equal(await page.getByTestId("sidebar").getAttribute("data-collapsed"), "true");
      await page.getByRole("button", { name: "Expand sidebar" }).click();
      assert.equal(await page.getByTestId("sidebar").getAttribute("data-collapsed"), "false");
      await page.getByRole("button", { name: "Collapse sidebar" }).click();
      await page.setViewportSize({ width: 1000, height: 600 });
      await waitFor(async () => (await page.getByTestId("sidebar").getAttribute("data-collapsed")) === "false", "expanded");
      await page.context().close();
    },
  },
  {
    name: "suggestion pop-up: two new suggestions queue, Escape drops the rest",
    async run(env) {
      const { page } = await openDashboard(env);
      await page.evaluate((list) => window.__mock.answer("vocabulary_suggestions", list), [
        suggestion("a", "kubernetes"),
        suggestion("b", "postgress", { suggestedReplacement: "Postgres", confidence: 0.5, reason: "notInDictionary" }),
      ]);
      await fire(page, "dictionary-suggestions-updated");
      const dialog = page.getByTestId("suggestion-dialog");
      await dialog.waitFor();
      assert.match(await dialog.textContent(), /“kubernetes”/);
      await shot(env, page, "suggestion-dialog");
      await page.evaluate(() => window.__mock.answer("vocabulary_accept_suggestion", {
        id: "e1", original: "kubernetes", replacement: "Kubernetes", category: "auto-detected", autoDetectedMetadata: null,
        auditReviewedAt: null, createdAt: "2026-06-01T10:00:00Z", updatedAt: "2026-06-01T10:00:00Z",
      }));
      await dialog.getByRole("button", { name: "Add to Dictionary" }).click();
      assert.deepEqual(await called(page, "vocabulary_accept_suggestion"), { id: "a", replacement: "Kubernetes" });
      await waitFor(async () => /postgress/.test(await dialog.textContent()), "second suggestion");
      assert.match(await dialog.textContent(), /review before adding/);
      // Escape is ignored while the accept is still settling; the second suggestion is ready once its field is.
      await dialog.getByRole("textbox").and(page.locator(":enabled")).waitFor();
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await page.context().close();
    },
  },
  {
    name: "dictionary: trusted suggestion added in one click, a term saved, remove-all confirmed",
    async run(env) {
      const { page, errors } = await openDashboard(env, {
        answers: {
          vocabulary_suggestions: [suggestion("s1", "kubernetes"), suggestion("s2", "jira", { confidence: 0.74, suggestedReplacement: "Jira" })],
          vocabulary_list: [entry("e1", "webhook", "WebHook", "product"), entry("e2", "k8s", "Kubernetes", "auto-detected")],
          vocabulary_suspicious_entries: [{ entry: entry("e2", "k8s", "Kubernetes", "auto-detected"), risk: "high", reason: "Legacy auto-detected entry" }],
          vocabulary_suspicious_summary: [{ risk: "high", reason: "Legacy auto-detected entry", count: 1 }],
          vocabulary_accept_suggestion: entry("e3", "kubernetes", "Kubernetes", "auto-detected"),
          vocabulary_upsert: entry("e4", "grafana", "Grafana"),
        },
      });
      await page.getByRole("button", { name: "Dictionary" }).click();
      const panel = page.getByTestId("suggestions-panel");
      await panel.waitFor();
      assert.match(await panel.textContent(), /Suggestions \(2\)/);
      await page.getByTestId("review-card").waitFor();
      assert.match(await page.getByTestId("review-card").textContent(), /1 entry needs a quick review/);
      await shot(env, page, "dictionary");
      const rows = panel.getByTestId("suggestion-row");
      assert.equal(await rows.nth(1).getByRole("button", { name: "Add", exact: true }).count(), 0, "0.74 needs review");
      const sidebar = page.getByTestId("sidebar");
      await sidebar.getByRole("button", { name: "Dictionary, 2 pending", exact: true }).waitFor();
      await page.evaluate((left) => window.__mock.answer("vocabulary_suggestions", left), [suggestion("s2", "jira", { confidence: 0.74, suggestedReplacement: "Jira" })]);
      await rows.first().getByRole("button", { name: "Add", exact: true }).click();
      assert.deepEqual(await called(page, "vocabulary_accept_suggestion"), { id: "s1", replacement: "Kubernetes" });
      await waitFor(async () => /Suggestions \(1\)/.test(await panel.textContent()), "one left");
      // The sidebar's count follows on the page itself, not only once the user leaves it.
      await sidebar.getByRole("button", { name: "Dictionary, 1 pending", exact: true }).waitFor();
      await page.evaluate(() => window.__mock.answer("vocabulary_suggestions", []));
      await rows.first().getByRole("button", { name: "Dismiss" }).click();
      await called(page, "vocabulary_dismiss_suggestion");
      await sidebar.getByRole("button", { name: "Dictionary", exact: true }).waitFor();
      assert.equal(await page.getByTestId("suggestion-badge").count(), 0);

      await page.getByRole("button", { name: "Add term" }).click();
      await page.getByRole("textbox", { name: "Original" }).fill("  grafana ");
      await page.getByRole("textbox", { name: "Replacement" }).fill("Grafana");
      await page.getByRole("button", { name: "Add Term" }).click();
      assert.deepEqual(await called(page, "vocabulary_upsert"), { input: { original: "grafana", replacement: "Grafana" } });
      await page.getByText("Saved Terms (4)").waitFor();
      await page.getByPlaceholder("Search terms").fill("prod");
      assert.equal(await page.getByTestId("term-row").count(), 1);
      await page.getByPlaceholder("Search terms").fill("");

      page.once("dialog", (d) => d.accept());
      await page.getByRole("button", { name: "Remove all" }).click();
      await called(page, "vocabulary_remove_auto_detected_entries");
      await page.getByTestId("review-card").waitFor({ state: "detached" });
      await page.getByText("Saved Terms (2)").waitFor();
      assert.deepEqual(errors, []);
      await page.context().close();
    },
  },
  {
    name: "dictionary: a failed load shows the page error; a failed switch shows its toast",
    async run(env) {
      const { page } = await openDashboard(env, {
        failures: { vocabulary_list: "Vocabulary storage lock poisoned", set_dictionary_enabled: "config write-serial lock poisoned" },
      });
      await page.getByRole("button", { name: "Dictionary" }).click();
      await page.getByRole("alert").filter({ hasText: "Vocabulary storage lock poisoned" }).waitFor();
      await page.getByRole("switch", { name: "Apply dictionary to transcriptions" }).click();
      await toast(page, "Failed to update setting: config write-serial lock poisoned");
      assert.equal(await page.getByRole("switch", { name: "Apply dictionary to transcriptions" }).getAttribute("aria-checked"), "true");
      await page.context().close();
    },
  },
  {
    name: "shortcuts: capture pauses the listener, a rejected chord stays in capture, a good one saves",
    async run(env) {
      const { page } = await openDashboard(env);
      await page.getByRole("button", { name: "Shortcuts" }).click();
      const row = page.getByTestId("shortcut-row-Push-to-Talk");
      await row.getByText("Active").waitFor();
      assert.deepEqual(
        await row.getByTestId("key-caps").locator("kbd").allTextContents(),
        ["Ctrl", "Super"],
      );
      await shot(env, page, "shortcuts");
      await row.getByRole("button", { name: "Change" }).click();
      await called(page, "pause_hotkey_listener");
      // The show-widget shortcut's chord is refused at once, with the row it belongs to named.
      await page.keyboard.press("Control+Shift+Space");
      assert.deepEqual(await row.getByTestId("key-caps").locator("kbd").allTextContents(), ["Ctrl", "Shift", "Space"]);
      await row.getByTestId("capture-error").filter({ hasText: "Ctrl + Shift + Space is already the Show Widget shortcut." }).waitFor();
      assert.equal(await row.getByRole("button", { name: "Save" }).isDisabled(), true);
      await shot(env, page, "shortcuts-capture-taken");
      await page.evaluate(() => window.__mock.fail("set_push_to_talk_key", "Push-to-talk conflicts with Toggle recording."));
      await page.keyboard.press("Control+Shift+KeyK");
      assert.deepEqual(await row.getByTestId("key-caps").locator("kbd").allTextContents(), ["Ctrl", "Shift", "K"]);
      await row.getByRole("button", { name: "Save" }).click();
      await row.getByTestId("capture-error").filter({ hasText: "Push-to-talk conflicts with Toggle recording." }).waitFor();
      assert.deepEqual(await called(page, "set_push_to_talk_key"), { key: "Control+Shift+KeyK" });
      await shot(env, page, "shortcuts-capture-error");
      await page.evaluate(() => window.__mock.on("set_push_to_talk_key", (a) => a.key));
      await page.evaluate(() => document.body.dispatchEvent(new MouseEvent("mousedown", { button: 3, bubbles: true })));
      assert.deepEqual(await row.getByTestId("key-caps").locator("kbd").allTextContents(), ["Mouse 4"]);
      await page.keyboard.press("Alt");
      await row.getByRole("button", { name: "Save" }).click();
      await toast(page, "Push-to-talk shortcut saved and active.");
      assert.deepEqual((await calls(page, "set_push_to_talk_key")).at(-1), { key: "Alt" });
      await waitFor(async () => (await calls(page, "resume_hotkey_listener")).length >= 1, "listener resumed");
      await page.context().close();
    },
  },
  {
    name: "settings: switches, a failed switch reverts, widget visibility re-reads after a failure, OS-managed updates",
    async run(env) {
      const { page, errors } = await openDashboard(env);
      await page.getByRole("button", { name: "Settings", exact: true }).first().click();
      await page.getByTestId("behavior-card").waitFor();
      await page.getByRole("switch", { name: "Recording sounds" }).click();
      await toast(page, "Recording sounds off");
      assert.equal((await calls(page, "play_recording_sound_preview")).length, 0);
      await page.getByRole("switch", { name: "Recording sounds" }).click();
      await toast(page, "Recording sounds on — a chime plays when the mic opens and closes");
      await called(page, "play_recording_sound_preview");

      await page.evaluate(() => window.__mock.fail("set_copy_to_clipboard", "config write-serial lock poisoned"));
      const copy = page.getByRole("switch", { name: "Copy instead of typing it for you" });
      await copy.click();
      await toast(page, "Failed to update setting: config write-serial lock poisoned");
      assert.equal(await copy.getAttribute("aria-checked"), "false");

      const hidden = page.getByRole("radio", { name: "Hidden" });
      await hidden.click();
      await toast(page, "Widget hidden — press Ctrl+Shift+Space or use the tray menu to bring it back.");
      // The widget comes back but the hidden-when-idle change fails: the control shows what is stored.
      await page.evaluate(() => {
        const m = window.__mock;
        m.answer("get_settings", { ...window.__e2eSettings, show_overlay: true });
        m.fail("set_auto_hide_overlay_when_idle", "config write-serial lock poisoned");
      });
      await page.getByRole("radio", { name: "Recording" }).click();
      await toast(page, "Could not update widget visibility: config write-serial lock poisoned");
      await waitFor(async () => (await page.getByRole("radio", { name: "Always" }).getAttribute("aria-checked")) === "true", "re-read");

      const footer = page.getByTestId("settings-footer");
      await footer.getByText("Updates managed by OS").waitFor();
      assert.match(await footer.textContent(), /Zandrel v2\.8\.4/);
      await footer.getByText("This Debian install updates through your package manager.").waitFor();
      await shot(env, page, "settings");
      await page.getByRole("button", { name: "Light theme" }).click();
      await waitFor(() => page.evaluate(() => document.documentElement.classList.contains("light")), "light theme");
      await shot(env, page, "settings-light");
      assert.deepEqual(errors, []);
      await page.context().close();
    },
  },
  {
    name: "toasts: never over the control that raised them, nor over any other, in both themes",
    async run(env) {
      const { page } = await openDashboard(env);
      await page.getByRole("button", { name: "Settings", exact: true }).first().click();
      await page.getByTestId("behavior-card").waitFor();
      const box = (locator) => locator.boundingBox();
      // The column's place: 16 px from the window's bottom and right edges.
      const atCorner = async () => {
        const column = await box(page.getByRole("status"));
        return Math.abs(column.y + column.height - (VIEW.height - 16)) < 1 && Math.abs(column.x + column.width - (VIEW.width - 16)) < 1;
      };
      for (const theme of ["Black", "Light"]) {
        await page.getByRole("button", { name: `${theme} theme` }).click();
        // Save of the formatting box, scrolled to the window's bottom right corner, where toasts come.
        await page.getByRole("textbox", { name: "Formatting instructions" }).fill(`Use all lowercase (${theme})`);
        const save = page.getByRole("button", { name: "Save", exact: true });
        await save.evaluate((el) => el.scrollIntoView({ block: "end" }));
        await save.click();
        const shown = await toast(page, "Formatting instructions saved.");
        await page.waitForTimeout(350); // the entrance: it slides in from 8 px lower
        // Save among them: the page area ends above the toasts, so it is out of view, not under one.
        assert.deepEqual(await toastsOverControls(page), []);
        assert.ok(await atCorner(), "the toasts keep their corner");
        await shot(env, page, `toast-over-its-control-${theme.toLowerCase()}`);
        await shown.getByRole("button", { name: "Dismiss" }).click();
        await shown.waitFor({ state: "detached" });
      }
      // Pressed from the keyboard, Save stays in view above the toasts (the focus is brought back up).
      const instructions = page.getByRole("textbox", { name: "Formatting instructions" });
      await instructions.fill("Use all lowercase (keyboard)");
      await page.getByRole("button", { name: "Save", exact: true }).evaluate((el) => el.scrollIntoView({ block: "end" }));
      await instructions.click();
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), "Save");
      await page.keyboard.press("Enter");
      const saved = await toast(page, "Formatting instructions saved.");
      const saveBottom = await page.getByRole("button", { name: "Save", exact: true }).evaluate((el) => el.getBoundingClientRect().bottom);
      const areaBottom = await page.getByTestId("page-settings").evaluate((el) => el.getBoundingClientRect().bottom);
      assert.ok(saveBottom <= areaBottom, `the focused Save is in view (${saveBottom} over ${areaBottom})`);
      await saved.getByRole("button", { name: "Dismiss" }).click();
      await saved.waitFor({ state: "detached" });

      // Once they are gone, the page has the whole window again.
      const sounds = page.getByRole("switch", { name: "Recording sounds" });
      await sounds.evaluate((el) => el.scrollIntoView({ block: "start" }));
      await sounds.click();
      const shown = await toast(page, "Recording sounds off");
      assert.ok(await atCorner(), "the toasts keep their corner");
      const area = () => page.getByTestId("page-settings").evaluate((el) => el.getBoundingClientRect().bottom);
      assert.ok((await area()) <= (await box(shown)).y, "the page area ends above the toasts");
      await shown.getByRole("button", { name: "Dismiss" }).click();
      await shown.waitFor({ state: "detached" });
      await waitFor(async () => (await area()) === VIEW.height, "the page area back to the window's bottom");
      await page.context().close();
    },
  },
  {
    name: "toasts: kept off every control wherever the page is scrolled, and clicks beside their button reach what is under them",
    async run(env) {
      const { page, errors } = await openDashboard(env);
      await page.getByRole("button", { name: "Settings", exact: true }).first().click();
      await page.getByTestId("behavior-card").waitFor();
      const sounds = page.getByRole("switch", { name: "Recording sounds" });
      let on = true;
      for (const theme of ["Black", "Light"]) {
        await page.getByRole("button", { name: `${theme} theme` }).click();
        // The switch pressed at the top, the middle and the foot of the window: at the foot the next
        // switch below it ("Pause other audio while you talk") lies where the toasts come at the bottom.
        for (const block of ["start", "center", "end"]) {
          await sounds.evaluate((el, block) => el.scrollIntoView({ block }), block);
          await sounds.click();
          on = !on;
          const shown = await toast(page, on ? "Recording sounds on" : "Recording sounds off");
          await page.waitForTimeout(350); // the entrance: it slides in from 8 px lower
          // Each control under a toast (none, as the page area ends above them), and whether a click
          // beside the toast's button would still reach it.
          const seen = await controlsUnderToasts(page);
          assert.deepEqual(seen.filter((c) => !c.reached), [], `a control under the toast (${block}) takes no click: ${JSON.stringify(seen)}`);
          assert.ok(!seen.some((c) => c.name.startsWith("Pause other audio") || c.name === "Recording sounds"), `the toast (${block}) lies over the switches: ${JSON.stringify(seen)}`);
          assert.deepEqual(seen, [], `the toast (${block}) lies over a control`);
          if (block === "end") await shot(env, page, `toast-beside-the-switches-${theme.toLowerCase()}`);
          for (const t of await page.getByTestId("toast").all()) await t.getByRole("button", { name: "Dismiss" }).click().catch(() => undefined);
          await page.getByTestId("toast").first().waitFor({ state: "detached" });
        }
      }
      assert.deepEqual(errors, []);
      await page.context().close();
    },
  },
  {
    name: "settings: switching to a model not on disk downloads with progress, then loads and stores it",
    async run(env) {
      const { page } = await openDashboard(env, {
        answers: {
          get_models: [
            { name: "base.en", display_name: "Base English", size_mb: 142, downloaded: true },
            { name: "small.en", display_name: "Small English", size_mb: 466, downloaded: false },
          ],
        },
      });
      await page.getByRole("button", { name: "Settings", exact: true }).first().click();
      await page.getByTestId("transcription-card").waitFor();
      await page.getByTestId("accuracy-hint").filter({ hasText: "Quickest" }).waitFor();
      await page.evaluate(() => {
        window.__download = window.__mock.hold("download_model");
        window.__load = window.__mock.hold("load_model");
      });
      await page.getByRole("radio", { name: "Balanced" }).click();
      await waitFor(async () => (await calls(page, "download_model")).length === 1, "download");
      await fire(page, "download-progress", { downloaded: 233_000_000, total: 466_000_000, percent: 50 });
      await page.getByText("Downloading Small English... 50%").waitFor();
      await shot(env, page, "settings-model-download");
      await page.evaluate(() => {
        window.__mock.answer("get_models", [
          { name: "base.en", display_name: "Base English", size_mb: 142, downloaded: true },
          { name: "small.en", display_name: "Small English", size_mb: 466, downloaded: true },
        ]);
        window.__download.resolveNext(null);
      });
      await waitFor(async () => (await calls(page, "load_model")).length === 1, "load");
      await fire(page, "download-progress", { downloaded: 466_000_000, total: 466_000_000, percent: 100 });
      await fire(page, "model-switch-state", { phase: "loading", model: "small.en", detail: null });
      await page.getByText("Loading model into memory...").first().waitFor();
      await page.evaluate(() => window.__load.resolveNext(null));
      await toast(page, "Switched to Small English model");
      const stored = await called(page, "update_settings");
      assert.equal(stored.settings.model, "small.en");
      await page.getByTestId("accuracy-hint").filter({ hasText: "Best for most people." }).waitFor();
      await page.context().close();
    },
  },
  {
    name: "model setup: choose, download with progress, load, then the pages",
    async run(env) {
      const { page } = await env.open(
        {
          label: "dashboard",
          modelDownloaded: false,
          answers: {
            get_models: [
              { name: "tiny.en", display_name: "Tiny English", size_mb: 75, downloaded: false },
              { name: "base.en", display_name: "Base English", size_mb: 142, downloaded: false },
              { name: "large-v3", display_name: "Large v3", size_mb: 3100, downloaded: false },
            ],
          },
        },
        VIEW,
      );
      await page.getByTestId("welcome-back").waitFor();
      await page.keyboard.press("Escape");
      await page.getByTestId("model-setup").waitFor();
      assert.equal(await page.getByRole("button", { name: /model$/ }).count(), 2, "English models only");
      await shot(env, page, "model-setup");
      await page.evaluate(() => {
        window.__download = window.__mock.hold("download_model");
      });
      await page.getByRole("button", { name: "Download & continue" }).click();
      await fire(page, "download-progress", { downloaded: 71_000_000, total: 142_000_000, percent: 50 });
      await page.getByText("71.0 MB / 142.0 MB").waitFor();
      await shot(env, page, "model-setup-download");
      await page.evaluate(() => {
        window.__mock.answer("any_model_downloaded", true);
        window.__download.resolveNext(null);
      });
      assert.deepEqual(await called(page, "load_model"), { modelName: "base.en" });
      await page.getByTestId("dashboard").waitFor();
      await page.context().close();
    },
  },
  {
    name: "share stats: figures on the card and a PNG handed to the core",
    async run(env) {
      const { page } = await openDashboard(env, {
        answers: {
          get_statistics: { total_words: 1200, total_seconds: 600, total_sessions: 9, first_used: null, last_used: null },
          get_history: [record("r1", "today"), record("r2", "yesterday", { timestamp: new Date(Date.now() - 86_400_000).toISOString() })],
          save_stats_image: "/tmp/zandrel-stats.png",
        },
      });
      await page.getByRole("button", { name: "Share stats" }).click();
      const dialog = page.getByTestId("share-stats");
      await dialog.waitFor();
      await waitFor(async () => (await page.getByTestId("card-words").textContent()) === "1,200", "figures");
      assert.equal(await page.getByTestId("card-wpm").textContent(), "120");
      assert.equal(await page.getByTestId("card-streak").textContent(), "2d");
      assert.equal(await page.getByTestId("card-saved").textContent(), "20m");
      assert.equal(await page.getByTestId("card-level").textContent(), "Speaker");
      assert.equal(await page.getByTestId("card-name").textContent(), "Ada");
      await shot(env, page, "share-stats");
      await dialog.getByRole("button", { name: "Save PNG" }).click();
      await toast(page, "Stats card saved.");
      const { bytes } = await called(page, "save_stats_image");
      assert.deepEqual(bytes.slice(0, 8), [137, 80, 78, 71, 13, 10, 26, 10]);
      await writeFile(join(env.shots, "stats-card.png"), Buffer.from(bytes));
      await page.context().close();
    },
  },
  {
    name: "share card: at every extreme figure no two texts overlap and none leaves the card, on the PNG and the preview",
    async run(env) {
      const long = "Maximilian-Alexander Wolfeschlegelsteinhausenbergerdorff";
      const cases = [
        ["zero", { name: "Builder", totalWords: 0, wpm: 0, sessions: 0, streak: 0, timeSaved: 0 }],
        ["six-digit", { name: "Ada", totalWords: 123_456, wpm: 148, sessions: 4_210, streak: 12, timeSaved: 150_000 }],
        ["seven-digit", { name: "Ada", totalWords: 1_234_567, wpm: 152, sessions: 42_100, streak: 365, timeSaved: 1_500_000 }],
        ["extreme", { name: long, totalWords: 9_999_999_999, wpm: 599_999_999_940, sessions: 9_999_999_999, streak: 9_999, timeSaved: 14_999_999_999 }],
      ];
      const { page } = await openDashboard(env, {
        answers: {
          get_statistics: { total_words: 9_999_999_999, total_seconds: 1, total_sessions: 9_999_999_999, first_used: null, last_used: null },
          get_history: [record("r1", "today")],
        },
      });
      for (const [label, figures] of cases) {
        const { boxes, png } = await page.evaluate(([f]) => window.__e2eCardBoxes(f, "zandrel.example"), [figures]);
        await writeFile(join(env.shots, `stats-card-${label}.png`), Buffer.from(png.split(",")[1], "base64"));
        for (const b of boxes) {
          assert.ok(b.left >= 55 && b.right <= 1025 && b.top >= 0 && b.bottom <= 810, `${label}: "${b.text}" leaves the card: ${JSON.stringify(b)}`);
        }
        for (const [i, a] of boxes.entries()) {
          for (const b of boxes.slice(i + 1)) {
            const overlap = Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
            assert.ok(!overlap, `${label}: "${a.text}" overlaps "${b.text}"`);
          }
        }
      }

      // The preview shrinks the same figures to fit its own lines.
      await page.getByRole("button", { name: "Share stats" }).click();
      const preview = page.getByTestId("stats-card-preview");
      await page.getByTestId("card-words").filter({ hasText: "9,999,999,999" }).waitFor();
      const spill = await preview.evaluate((card) => {
        const edge = card.getBoundingClientRect();
        return [...card.querySelectorAll("[data-testid^=card-]")]
          .map((el) => ({ id: el.dataset.testid, r: el.getBoundingClientRect(), cell: el.parentElement.getBoundingClientRect() }))
          .filter(({ r, cell }) => r.right > Math.min(edge.right, cell.right) + 0.5)
          .map(({ id }) => id);
      });
      assert.deepEqual(spill, []);
      await shot(env, page, "share-stats-extreme");
      await page.context().close();
    },
  },
  {
    name: "onboarding on Linux: two steps, the key shown as Ctrl + Super, then the setup notice",
    async run(env) {
      const { page } = await openDashboard(env, {
        onboardingComplete: false,
        answers: {
          check_permissions: {
            microphone: true, microphone_detail: null, microphone_privacy_denied: false, accessibility: true,
            injection_available: false, display_server: "x11", hotkey_backend: "x11", hotkey_supported: true,
            hotkey_detail: null, desktop_session: null,
          },
        },
      });
      const overlay = page.getByTestId("onboarding");
      await overlay.waitFor();
      await overlay.getByText("Typing Into Your Apps").waitFor();
      // The sentence names the configured chord, the one the next step shows.
      await overlay.getByText(/listens for a global Ctrl \+ Super shortcut/).waitFor();
      assert.equal(await page.getByText("Text injection setup needed").count(), 0, "no notice under onboarding");
      await shot(env, page, "onboarding");
      // One way on, and it holds the focus: Enter goes to the next step and then finishes, it never
      // skips (the focus used to start on "Skip for now").
      const buttons = async () => (await overlay.getByRole("button").allTextContents()).map((t) => t.trim());
      assert.deepEqual(await buttons(), ["Skip for now", "Next"]);
      const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim());
      await waitFor(async () => (await focused()) === "Next", "the focus on Next");
      await page.keyboard.press("Enter");
      await overlay.getByText("Try Your First Dictation").waitFor();
      assert.equal(await page.getByTestId("onboarding-key").textContent(), "Ctrl + Super");
      assert.equal(await focused(), "Get Started");
      await page.keyboard.press("Enter");
      await overlay.waitFor({ state: "detached" });
      assert.equal(await page.evaluate(() => localStorage.getItem("zandrel_onboarding_complete")), "true");
      const notice = page.getByRole("alert").filter({ hasText: "Text injection setup needed" });
      await notice.waitFor();
      assert.match(await notice.textContent(), /\(X11 session detected\)\. .*XTEST.*restart Zandrel\./s);
      assert.doesNotMatch(await notice.textContent(), /xdotool|xclip|apt install/);
      await shot(env, page, "permissions-banner");
      await page.getByRole("button", { name: "Dismiss text injection setup notice" }).click();
      await notice.waitFor({ state: "detached" });
      assert.equal(await page.evaluate(() => sessionStorage.getItem("zandrel_permissions_banner_dismissed:linux-tools")), "true");
      await page.context().close();
    },
  },
  {
    name: "Wayland session: onboarding claims no working key; the notice gives the toggle command on one line",
    async run(env) {
      const wayland = {
        microphone: true, microphone_detail: null, microphone_privacy_denied: false, accessibility: true,
        injection_available: true, display_server: "wayland", hotkey_backend: "xinput2", hotkey_supported: false,
        hotkey_detail: "Global shortcuts need an X11 session: this is a Wayland session, where applications cannot watch keys pressed in other windows.",
        desktop_session: "GNOME",
      };
      const { page } = await openDashboard(env, { onboardingComplete: false, answers: { check_permissions: wayland } }, { width: 800, height: 600 });
      const overlay = page.getByTestId("onboarding");
      await overlay.getByText(/This is a Wayland session/).waitFor();
      assert.equal(await overlay.getByText(/push-to-talk key is ready/).count(), 0, "no claim that the key works");
      await shot(env, page, "onboarding-wayland");
      await overlay.getByRole("button", { name: "Next" }).click();
      assert.equal(await overlay.getByText(/^Hold /).count(), 0, "no advice to hold a key that cannot be heard");
      // Neither the key, another key to hold, nor a promise that new keys work.
      assert.equal(await overlay.getByTestId("onboarding-key").count(), 0, "no key box");
      assert.equal(await overlay.getByRole("button", { name: /single key/ }).count(), 0, "no single-key offer");
      assert.equal(await overlay.getByText(/New keys work/).count(), 0, "no promise that keys work");
      // The command once, in its box; what to do with it is said once.
      assert.equal(await overlay.getByTestId("onboarding-command").textContent(), "xdg-open zandrel://toggle-recording");
      assert.equal((await overlay.getByTestId("onboarding-step-try-it").textContent()).split("system shortcut").length - 1, 1, "one sentence, said once");
      await shot(env, page, "onboarding-wayland-try-it");
      await overlay.getByRole("button", { name: "Get Started" }).click();
      const notice = page.getByRole("alert").filter({ hasText: "Global shortcut setup needed" });
      await notice.waitFor();
      const code = notice.locator("code");
      assert.equal(await code.textContent(), "xdg-open zandrel://toggle-recording");
      const lines = await code.evaluate((el) => {
        const css = getComputedStyle(el);
        const text = el.clientHeight - parseFloat(css.paddingTop) - parseFloat(css.paddingBottom);
        return Math.round(text / parseFloat(css.lineHeight));
      });
      assert.equal(lines, 1, "the command stays on one line");
      await shot(env, page, "permissions-banner-wayland");
      await page.context().close();
    },
  },
  {
    name: "settings without a microphone: says none was found, the dot shows it, and a plugged-in mic appears without Refresh",
    async run(env) {
      const noMic =
        "No usable microphone available. Connect a microphone, or turn one on in your sound settings, then try again.";
      const none = {
        devices: [], preferred_device_name: null, fallback_device_name: null, active_device_name: null,
        active_device_is_default: false, preferred_device_available: true, fallback_device_available: true,
        using_fallback_profile: false, using_fallback_input: false, is_recording: false, error: noMic,
      };
      const { page } = await openDashboard(env, { answers: { get_audio_input_state: none } });
      await page.getByRole("button", { name: "Settings", exact: true }).first().click();
      const active = page.getByTestId("active-mic");
      await active.getByText("Active: No microphone found").waitFor();
      assert.equal(await active.locator("[data-state]").getAttribute("data-state"), "unavailable");
      await page.getByRole("alert").filter({ hasText: noMic }).waitFor();
      await shot(env, page, "settings-no-microphone");
      const reads = (await calls(page, "get_audio_input_state")).length;
      await page.evaluate(() =>
        window.__mock.answer("get_audio_input_state", {
          devices: [{ name: "USB Microphone", is_default: true }], preferred_device_name: null, fallback_device_name: null,
          active_device_name: "USB Microphone", active_device_is_default: true, preferred_device_available: true,
          fallback_device_available: true, using_fallback_profile: false, using_fallback_input: false, is_recording: false,
          error: null,
        }),
      );
      await active.getByText("Active: USB Microphone (Default)").waitFor({ timeout: 6000 });
      assert.equal(await active.locator("[data-state]").getAttribute("data-state"), "live");
      assert.ok((await calls(page, "get_audio_input_state")).length > reads, "read again on its own");
      assert.equal(await page.getByRole("alert").filter({ hasText: noMic }).count(), 0);
      await page.context().close();
    },
  },
  {
    name: "settings with the saved microphone unplugged: the select names it, and System Default can be picked",
    async run(env) {
      const base = {
        devices: [{ name: "Built-in Audio", is_default: true }], fallback_device_name: null, active_device_is_default: true,
        fallback_device_available: true, using_fallback_profile: false, is_recording: false, error: null,
      };
      const missing = {
        ...base, preferred_device_name: "Studio-Mic", active_device_name: "Built-in Audio", preferred_device_available: false,
        using_fallback_input: true,
      };
      const systemDefault = { ...base, preferred_device_name: null, active_device_name: "Built-in Audio", preferred_device_available: true, using_fallback_input: false };
      const { page } = await openDashboard(env, { answers: { get_audio_input_state: missing, set_input_device_profile: systemDefault } });
      await page.getByRole("button", { name: "Settings", exact: true }).first().click();
      const notice = page.getByRole("alert").filter({ hasText: "Configured microphone unavailable" });
      await notice.waitFor();
      const select = page.getByRole("combobox", { name: "Microphone", exact: true });
      assert.equal(await select.evaluate((el) => el.selectedOptions[0].textContent), "Studio-Mic (not connected)");
      await shot(env, page, "settings-microphone-unplugged");
      await page.evaluate((next) => window.__mock.answer("get_audio_input_state", next), systemDefault);
      await select.selectOption({ label: "System Default" });
      assert.deepEqual(await called(page, "set_input_device_profile"), { preferredDeviceName: null, fallbackDeviceName: null });
      await notice.waitFor({ state: "detached" });
      assert.equal(await select.evaluate((el) => el.selectedOptions[0].textContent), "System Default");
      await page.context().close();
    },
  },
  {
    name: "model setup offline: the advice once, the retry in view at the default size",
    async run(env) {
      const { page } = await env.open(
        {
          label: "dashboard",
          modelDownloaded: false,
          answers: {
            get_models: [
              { name: "tiny.en", display_name: "Tiny (English)", size_mb: 77, downloaded: false },
              { name: "base.en", display_name: "Base (English)", size_mb: 147, downloaded: false },
              { name: "small.en", display_name: "Small (English)", size_mb: 487, downloaded: false },
              { name: "medium.en", display_name: "Medium (English)", size_mb: 1533, downloaded: false },
            ],
          },
        },
        VIEW,
      );
      await page.getByTestId("welcome-back").waitFor();
      await page.keyboard.press("Escape");
      await page.getByTestId("model-setup").waitFor();
      await page.evaluate(() =>
        window.__mock.fail(
          "download_model",
          "Couldn't download the Base (English) speech model after 3 attempts (Failed to connect to model server: Couldn't resolve host name: Could not resolve host: models.example. Check your internet connection.). This is usually a temporary network/CDN issue — please check your internet connection and try again later, or pick a different model size.",
        ),
      );
      await page.getByRole("button", { name: "Download & continue" }).click();
      const alert = page.getByRole("alert").filter({ hasText: "Couldn't download the model" });
      await alert.waitFor();
      const said = await alert.textContent();
      assert.equal(said.match(/internet connection/g)?.length, 1, said);
      assert.doesNotMatch(said, /models\.example/);
      const retry = page.getByRole("button", { name: "Download & continue" });
      const box = await retry.boundingBox();
      assert.ok(box && box.y + box.height <= VIEW.height, `the retry is in view (${JSON.stringify(box)})`);
      await shot(env, page, "model-setup-offline");
      await page.context().close();
    },
  },
  {
    name: "Windows setup notice: microphone blocked by privacy settings, with the core's detail and the settings button",
    async run(env) {
      const detail = "Windows privacy settings are blocking microphone access for desktop apps.";
      const { page } = await openDashboard(env, {
        userAgent: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36",
        answers: {
          check_permissions: {
            microphone: false, microphone_detail: detail, microphone_privacy_denied: true, accessibility: true,
            injection_available: true, display_server: null, hotkey_backend: null, hotkey_supported: true,
            hotkey_detail: null, desktop_session: null,
          },
        },
      });
      const notice = page.getByRole("alert").filter({ hasText: "Microphone access blocked by Windows" });
      await notice.waitFor();
      assert.match(await notice.textContent(), new RegExp(detail));
      await notice.getByRole("button", { name: "Open Microphone Settings" }).click();
      await called(page, "open_microphone_privacy_settings");
      await page.getByRole("button", { name: "Dismiss microphone setup notice" }).click();
      await notice.waitFor({ state: "detached" });
      await page.evaluate(() => window.__mock.fire("shell://focus-changed", true));
      await waitFor(async () => (await calls(page, "check_permissions")).length >= 2, "a focus check");
      assert.equal(await notice.count(), 0, "stays dismissed after a focus check");
      await page.context().close();
    },
  },
  {
    name: "updates: a manual check finds a version, confirming downloads with progress and restarts",
    async run(env) {
      const { page } = await openDashboard(env, {
        shellAnswers: {
          "app.bundle_type": "appimage",
          "updater.check": { version: "2.9.0", currentVersion: "2.8.4", date: null, body: null },
        },
      });
      await page.getByRole("button", { name: "Settings", exact: true }).first().click();
      await page.getByRole("button", { name: "Check for updates" }).click();
      const dialog = page.getByRole("dialog").filter({ hasText: "Update Available" });
      await dialog.waitFor();
      assert.match(await dialog.textContent(), /Version 2\.9\.0 is ready to download and install\./);
      const headers = (await page.evaluate(() => window.__mock.shellCallsOf("updater.check")))[0].headers;
      assert.deepEqual(headers[1], ["X-App-Name", "zandrel"]);
      await shot(env, page, "update-available");
      await dialog.getByRole("button", { name: "Download & Install" }).click();
      await waitFor(async () => (await page.evaluate(() => window.__mock.shellCallsOf("process.relaunch"))).length === 1, "relaunch");
      await page.context().close();
    },
  },
];
