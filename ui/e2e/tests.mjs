// The end-to-end cases. Each opens a fresh page with a scenario for the mock bridge.
import assert from "node:assert/strict";
import { join } from "node:path";

const mockCalls = (page, command) => page.evaluate((c) => window.__mock.callsOf(c), command);
const fire = (page, event, payload = null) => page.evaluate(([e, p]) => window.__mock.fire(e, p), [event, payload]);
const waitState = (page, state) => page.locator(`[data-testid="widget"][data-state="${state}"]`).waitFor({ timeout: 5000 });

async function waitFor(fn, what, timeout = 5000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export const tests = [
  {
    name: "pill runs a dictation: idle → listening with level bars → processing → idle",
    async run(env) {
      const { page, errors } = await env.open({ label: "main" });
      await waitState(page, "idle");
      assert.equal(await page.locator(".widget-pill-name").textContent(), "Zandrel");
      assert.ok(await page.evaluate(() => document.documentElement.classList.contains("widget-transparent")));
      assert.ok(!(await page.evaluate(() => document.documentElement.classList.contains("widget-opaque"))));
      const transcribe = await page.evaluate(() => {
        window.__held = window.__mock.hold("transcribe_and_inject");
        return true;
      });
      assert.ok(transcribe);

      await page.getByTestId("pill").click();
      await waitState(page, "listening");
      assert.deepEqual(await mockCalls(page, "play_recording_cue"), [{ phase: "start" }]);
      await page.getByTestId("level-bars").waitFor();
      await fire(page, "audio-levels", { levels: [0.2, 0.5, 0.9, 1, 0.9, 0.5, 0.2] });
      await waitFor(
        () => page.evaluate(() => document.querySelectorAll(".bar")[3].style.transform === "scaleY(1)"),
        "the middle bar to follow the level",
      );
      await fire(page, "audio-levels", { levels: [0, 0, 0, 0, 0, 0] }); // six values: ignored
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0))))); // two frames later a handled event would show
      assert.equal(await page.evaluate(() => document.querySelectorAll(".bar")[3].style.transform), "scaleY(1)");
      await page.screenshot({ path: join(env.shots, "pill-listening.png") });

      await page.getByRole("button", { name: "Stop recording and insert text" }).click();
      await waitState(page, "processing");
      await page.screenshot({ path: join(env.shots, "pill-processing.png") });
      await page.evaluate(() =>
        window.__held.resolveNext({ rawText: "hello world", finalText: "Hello world.", transcriptionMs: 420, model: "base.en" }),
      );
      await waitState(page, "idle");
      const recorded = await waitFor(async () => (await mockCalls(page, "record_transcription"))[0], "record_transcription");
      assert.equal(recorded.text, "Hello world.");
      assert.equal(recorded.model, "base.en");
      assert.ok(Number.isInteger(recorded.durationSeconds));
      const resize = await mockCalls(page, "resize_widget_to_content");
      assert.ok(resize.length > 0, "the window follows the content");
      assert.deepEqual(errors, []);
      await page.context().close();
    },
  },
  ...["black", "light"].map((theme) => ({
    name: `a microphone lost mid-recording lays the bars flat, and the kept part comes with its notice (${theme})`,
    async run(env) {
      const { page, errors } = await env.open({ label: "main", theme });
      await waitState(page, "idle");
      await page.evaluate(() => {
        window.__held = window.__mock.hold("transcribe_and_inject");
      });
      await page.getByTestId("pill").click();
      await waitState(page, "listening");
      await page.getByTestId("level-bars").waitFor();
      await fire(page, "audio-levels", { levels: [0.2, 0.5, 0.9, 1, 0.9, 0.5, 0.2] });
      const middle = () => page.evaluate(() => document.querySelectorAll(".bar")[3].style.transform);
      await waitFor(async () => (await middle()) === "scaleY(1)", "the middle bar to follow the level");

      await fire(page, "audio-input-lost");
      await page.locator('[data-testid="level-bars"][data-lost="true"]').waitFor();
      const flat = await middle();
      assert.notEqual(flat, "scaleY(1)");
      // What still arrives is the part recorded before the loss, not the room: the bars stay down.
      await fire(page, "audio-levels", { levels: [1, 1, 1, 1, 1, 1, 1] });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0))))); // two frames later a handled event would show
      assert.equal(await middle(), flat);
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector(".bar")).backgroundColor), "rgb(248, 113, 113)");
      await page.screenshot({ path: join(env.shots, `${theme}-pill-microphone-lost.png`) });

      await page.getByRole("button", { name: "Stop recording and insert text" }).click();
      await waitState(page, "processing");
      await fire(page, "injection-notice", {
        kind: "microphone_lost",
        message: "Microphone lost during the recording — only the part before it was kept",
      });
      await page.evaluate(() => window.__held.resolveNext({ rawText: "hello", finalText: "Hello", transcriptionMs: 300, model: "base.en" }));
      await waitState(page, "idle");
      const toast = page.getByTestId("widget-toast");
      await toast.waitFor();
      assert.equal((await toast.textContent()).trim(), "Microphone lost during the recording — only the part before it was kept");
      await page.screenshot({ path: join(env.shots, `${theme}-pill-microphone-lost-notice.png`) });

      // The next recording's bars follow the levels again.
      await toast.click();
      await page.getByTestId("pill").click();
      await waitState(page, "listening");
      await page.locator('[data-testid="level-bars"]:not([data-lost])').waitFor();
      assert.deepEqual(errors, []);
      await page.context().close();
    },
  })),
  {
    name: "a notice shows as a one-line toast and a click dismisses it",
    async run(env) {
      const { page } = await env.open({ label: "main" });
      await waitState(page, "idle");
      await fire(page, "injection-notice", {
        kind: "clipboard_only",
        message: "Transcript copied to clipboard — press Ctrl+V / Cmd+V to paste",
      });
      const toast = page.getByTestId("widget-toast");
      await toast.waitFor();
      assert.equal((await toast.textContent()).trim(), "Copied to clipboard — press Ctrl+V to paste");
      assert.equal(await toast.getAttribute("title"), "Transcript copied to clipboard — press Ctrl+V / Cmd+V to paste");
      assert.ok((await mockCalls(page, "reveal_widget_for_notification")).length >= 1);
      await page.screenshot({ path: join(env.shots, "pill-toast.png") });
      await toast.click();
      await toast.waitFor({ state: "detached" });
      await page.context().close();
    },
  },
  {
    name: "quick actions: hover reveals Polish, its result card copies and closes",
    async run(env) {
      const { page } = await env.open({ label: "main" });
      await waitState(page, "idle");
      // Idle, only the drawn pill takes the pointer.
      const near = (z, box) => ["x", "y", "width", "height"].every((k) => Math.abs(z[k] - box[k]) < 0.5);
      await waitFor(async () => {
        const last = (await mockCalls(page, "set_widget_cursor_zones")).at(-1);
        const box = await page.getByTestId("pill").boundingBox();
        return last?.zones.length === 1 && near(last.zones[0], box);
      }, "the idle pill as the one cursor zone");
      await page.getByTestId("pill").hover();
      await page.locator(".widget-actions-visible").waitFor();
      await page.evaluate(() => Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished.catch(() => null)))); // transitions done
      // Hovered: the two buttons first, then the hover area that holds them and the pill.
      const zones = await waitFor(async () => {
        const calls = await mockCalls(page, "set_widget_cursor_zones");
        return calls.find((c) => c.zones.length === 3);
      }, "cursor zones");
      const [polish, enhance, area] = zones.zones;
      const inside = (z) => z.width > 0 && z.x >= area.x && z.y >= area.y && z.x + z.width <= area.x + area.width && z.y + z.height <= area.y + area.height;
      assert.ok(inside(polish) && inside(enhance) && polish.x < enhance.x, JSON.stringify(zones.zones));
      await page.getByRole("button", { name: "Polish" }).click();
      const card = page.getByTestId("result-card");
      await card.waitFor();
      assert.match(await card.textContent(), /Hello, world\./);
      assert.deepEqual((await mockCalls(page, "polish_last_transcription"))[0], { mode: "standard" });
      await page.screenshot({ path: join(env.shots, "pill-result-card.png") });
      await env.withClipboard(async () => {
        await page.getByRole("button", { name: "Copy result to clipboard" }).click();
        await page.getByText("Copied", { exact: true }).waitFor();
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "Hello, world.");
      });
      await card.waitFor({ state: "detached", timeout: 3000 });
      await page.context().close();
    },
  },
  {
    name: "a failed quick action shows the core's text unchanged",
    async run(env) {
      const { page } = await env.open({ label: "main" });
      await waitState(page, "idle");
      await page.evaluate(() => window.__mock.fail("polish_last_transcription", "Nothing to polish yet — dictate something first"));
      await page.getByTestId("pill").hover();
      await page.locator(".widget-actions-visible").waitFor();
      await page.getByRole("button", { name: "Enhance Prompt" }).click();
      const toast = page.getByTestId("widget-toast");
      await toast.waitFor();
      assert.equal((await toast.textContent()).trim(), "Nothing to polish yet — dictate something first");
      await page.context().close();
    },
  },
  {
    name: "static pill until a model exists; model-loading false brings the real pill",
    async run(env) {
      const { page } = await env.open({ label: "main", modelDownloaded: false });
      await page.getByTestId("static-pill").waitFor();
      await page.getByTestId("static-pill").click({ button: "right" });
      await waitFor(async () => (await mockCalls(page, "show_dashboard")).length === 1, "show_dashboard");
      await page.evaluate(() => window.__mock.answer("any_model_downloaded", true));
      await fire(page, "model-loading", true);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0))))); // two frames later a handled event would show
      assert.equal(await page.getByTestId("static-pill").count(), 1, "true changes nothing");
      await fire(page, "model-loading", false);
      await waitState(page, "idle");
      await page.context().close();
    },
  },
  {
    name: "Windows user agent: opaque pill and an 8 px window margin (32 px elsewhere)",
    async run(env) {
      for (const [ua, margin, opaque] of [
        ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36", 8, true],
        ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36", 32, false],
      ]) {
        const { page } = await env.open({ label: "main", userAgent: ua });
        await waitState(page, "idle");
        assert.equal(await page.evaluate(() => document.documentElement.classList.contains("widget-opaque")), opaque);
        // Web fonts may land after the first request and widen the pill; the window must follow.
        const call = await waitFor(async () => {
          const last = (await mockCalls(page, "resize_widget_to_content")).at(-1);
          const stack = await page.locator(".widget-stack").evaluate((el) => ({ w: el.offsetWidth, h: el.offsetHeight }));
          return last && last.width === stack.w + margin && last.height === stack.h + margin ? last : null;
        }, `a resize to the content plus ${margin} px`);
        assert.ok(call.bottomInset > 0, "the toolbar below the pill is the inset");
        await page.context().close();
      }
    },
  },
  {
    name: "sign-in: screen, browser pending, welcome back, then the pages",
    async run(env) {
      const { page } = await env.open({ label: "dashboard", signedIn: false }, { width: 1024, height: 700 });
      await page.getByTestId("sign-in-screen").waitFor();
      await page.evaluate(() => Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished.catch(() => null)))); // transitions done
      await page.screenshot({ path: join(env.shots, "sign-in.png") });
      await page.evaluate(() => {
        window.__mock.authState = { ...window.__e2e.signedOut, status: "loading" };
      });
      await page.getByRole("button", { name: "Sign in with Browser" }).click();
      await page.getByTestId("awaiting-browser").waitFor();
      await page.evaluate(() => Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished.catch(() => null)))); // transitions done
      await page.screenshot({ path: join(env.shots, "sign-in-pending.png") });
      const opened = await page.evaluate(() => window.__mock.shellCallsOf("opener.open_url"));
      assert.equal(opened.length, 1);
      await page.evaluate(() => {
        window.__mock.authState = window.__e2e.signedIn;
      });
      await page.getByTestId("welcome-back").waitFor({ timeout: 4000 });
      assert.match(await page.getByTestId("welcome-back").textContent(), /Welcome back, Ada\./); // the share card's name, from the e-mail
      await page.getByTestId("dashboard").waitFor({ timeout: 4000 });
      await page.context().close();
    },
  },
  {
    name: "a failed browser sign-in shows the core's text on the sign-in screen until the next attempt",
    async run(env) {
      const text = "Failed to start callback server: address in use";
      const { page } = await env.open({ label: "dashboard", signedIn: false, held: ["start_web_login"] }, { width: 1024, height: 700 });
      await page.getByTestId("sign-in-screen").waitFor();
      await page.getByRole("button", { name: "Sign in with Browser" }).click();
      await page.getByTestId("awaiting-browser").waitFor();
      await page.evaluate((t) => window.__heldFromStart.start_web_login.rejectNext(t), text);
      const panel = page.getByTestId("sign-in-screen").getByRole("alert");
      await panel.waitFor();
      assert.match(await panel.textContent(), new RegExp(`Sign-in failed${text}`));
      await page.screenshot({ path: join(env.shots, "sign-in-failed.png") });

      // The next attempt clears it; a rejected callback later shows the store's text the same way.
      await page.getByRole("button", { name: "Sign in with Browser" }).click();
      await page.getByTestId("awaiting-browser").waitFor();
      assert.equal(await page.getByRole("alert").count(), 0);
      await page.evaluate(() =>
        window.__mock.fire("auth-state-changed", { ...window.__e2e.signedOut, status: "error", error: "Sign-in link expired" }),
      );
      await panel.filter({ hasText: "Sign-in link expired" }).waitFor();
      await page.context().close();
    },
  },
  {
    name: "an expired session keeps the pages under the overlay; sign-out returns to sign-in",
    async run(env) {
      const { page } = await env.open({ label: "dashboard" }, { width: 1024, height: 700 });
      await page.getByTestId("welcome-back").waitFor();
      await page.keyboard.press("Escape");
      await page.getByTestId("dashboard").waitFor();
      await page.evaluate(() =>
        window.__mock.fire("auth-state-changed", {
          ...window.__e2e.signedOut,
          status: "session_expired",
          error: "Session expired. Please sign in again.",
        }),
      );
      const overlay = page.getByTestId("session-expired-overlay");
      await overlay.waitFor();
      // The store's "Session expired. Please sign in again." would only repeat the title.
      assert.match(await overlay.textContent(), /^Session expiredYour session ended\. Sign in again to continue where you left off\./);
      assert.equal(await page.getByRole("dialog", { name: "Session expired" }).count(), 1);
      assert.equal(await page.getByTestId("dashboard").count(), 1);
      await page.screenshot({ path: join(env.shots, "session-expired.png") });
      await page.evaluate(() => window.__mock.fire("auth-state-changed", window.__e2e.signedOut));
      await page.getByTestId("sign-in-screen").waitFor();
      await page.context().close();
    },
  },
  {
    name: "update required overlay names a newer version when the minimum is unknown",
    async run(env) {
      const { page } = await env.open({ label: "dashboard", updateRequired: { minVersion: null } }, { width: 1024, height: 700 });
      const overlay = page.getByTestId("update-required-overlay");
      await overlay.waitFor();
      assert.match(await overlay.textContent(), /Please update to a newer version or newer/);
      await page.getByRole("button", { name: "Get the latest version" }).click();
      const opened = await waitFor(async () => (await page.evaluate(() => window.__mock.shellCallsOf("opener.open_url")))[0], "open");
      assert.match(opened.url, /\/products\/zandrel$/);
      await page.context().close();
    },
  },
];
