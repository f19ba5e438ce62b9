import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush } from "@/test/setup";
import { MockBridge } from "@/platform/mock";
import type { CommandDeps } from "../frame/commandDeps";
import { ShortcutsController } from "./shortcutsController";

let mock: MockBridge;
let notify: ReturnType<typeof vi.fn<CommandDeps["notify"]>>;
let page: ShortcutsController;

beforeEach(async () => {
  mock = new MockBridge();
  notify = vi.fn<CommandDeps["notify"]>();
  page = new ShortcutsController({ invoke: mock.invoker(), listen: mock.listener(), notify }, "linux");
  page.start();
  await flush();
  mock.calls.length = 0;
});

afterEach(() => page.dispose());

describe("shortcuts page", () => {
  it("reads both chords, the recommended ones and the listener's health in one round", async () => {
    expect(page.getState()).toMatchObject({ ptt: "Control+Meta", toggle: null, showWidget: "Control+Shift+Space", managed: "Control+Meta", recommended: "Alt", loading: false });
    expect(page.getState().status?.state).toBe("installed");
  });

  it("a capture pauses the listener; switching target or ending it resumes it once each", () => {
    page.startCapture("push-to-talk");
    page.startCapture("toggle-recording");
    page.endCapture();
    page.endCapture();
    expect(mock.calls.map((c) => c.command)).toEqual(["pause_hotkey_listener", "resume_hotkey_listener", "pause_hotkey_listener", "resume_hotkey_listener"]);
  });

  it("a side mouse button the paused listener hands over is captured, only while capturing", async () => {
    await mock.emit("shortcut-recorder-key", "Mouse4");
    expect(page.getState().captured).toBeNull();
    page.startCapture("push-to-talk");
    await flush();
    await mock.emit("shortcut-recorder-key", "KeyA");
    expect(page.getState().captured).toBeNull();
    await mock.emit("shortcut-recorder-key", "Mouse5");
    expect(page.getState()).toMatchObject({ capturing: "push-to-talk", captured: "Mouse5", captureError: null });
    await page.save();
    expect(mock.callsOf("set_push_to_talk_key")).toEqual([{ key: "Mouse5" }]);
    await mock.emit("shortcut-recorder-key", "Mouse4");
    expect(page.getState().captured).toBeNull();
  });

  it("a chord the core refuses keeps the capture open with the core's text", async () => {
    mock.fail("set_push_to_talk_key", "Shortcut Alt+Tab is reserved by the window manager");
    page.startCapture("push-to-talk");
    page.capture("Alt+Tab");
    await page.save();
    expect(page.getState()).toMatchObject({ capturing: "push-to-talk", captured: "Alt+Tab", captureError: "Shortcut Alt+Tab is reserved by the window manager", saving: null });
    expect(notify).toHaveBeenCalledWith("error", "Shortcut Alt+Tab is reserved by the window manager");
    expect(mock.callsOf("resume_hotkey_listener")).toEqual([]);
  });

  it.each([
    ["push-to-talk", "set_push_to_talk_key", "Push-to-talk shortcut saved and active."],
    ["toggle-recording", "set_toggle_recording_key", "Toggle recording shortcut saved"],
  ] as const)("a good %s chord is saved, the capture ends and the page reads again", async (target, command, text) => {
    page.startCapture(target);
    page.capture("Control+Alt+R");
    await page.save();
    await flush();
    expect(mock.callsOf(command)).toEqual([{ key: "Control+Alt+R" }]);
    expect(notify).toHaveBeenCalledWith("success", text);
    expect(page.getState().capturing).toBeNull();
    expect(mock.callsOf("resume_hotkey_listener")).toHaveLength(1);
    expect(mock.callsOf("get_ptt_listener_status")).toHaveLength(1);
  });

  it.each([
    ["applyRecommended", "reset_push_to_talk_key", {}, "Push-to-talk set to the recommended shortcut."],
    ["applySingleKey", "set_push_to_talk_key", { key: "Alt" }, "Push-to-talk set to Alt."],
  ] as const)("%s stores the chord and names it", async (action, command, args, text) => {
    await page[action]();
    expect(mock.callsOf(command)).toEqual([args]);
    expect(notify).toHaveBeenCalledWith("success", text);
  });

  it.each([
    ["push-to-talk", "Control+Shift+Space", "Ctrl + Shift + Space is already the Show Widget shortcut. Press a different chord."],
    ["toggle-recording", "Control+Shift+Space", "Ctrl + Shift + Space is already the Show Widget shortcut. Press a different chord."],
    ["toggle-recording", "Control+Meta", "Ctrl + Super is already the Push-to-Talk shortcut. Press a different chord."],
  ] as const)("a %s chord equal to another shortcut (%s) is refused at once and never saved", async (target, chord, text) => {
    page.startCapture(target);
    page.capture(chord);
    expect(page.getState()).toMatchObject({ captured: chord, captureError: text });
    await page.save();
    expect(mock.callsOf("set_push_to_talk_key")).toEqual([]);
    expect(mock.callsOf("set_toggle_recording_key")).toEqual([]);
    // The next chord pressed starts afresh.
    page.capture("Control+Alt+KeyR");
    expect(page.getState().captureError).toBeNull();
  });

  it("a chord beside the others may be the half of one: the core judges that on save", async () => {
    page.startCapture("push-to-talk");
    page.capture("Control+Shift");
    expect(page.getState().captureError).toBeNull();
    mock.fail("set_push_to_talk_key", "Push-to-talk conflicts with the global activate shortcut.");
    await page.save();
    expect(page.getState()).toMatchObject({ capturing: "push-to-talk", captureError: "Push-to-talk conflicts with the global activate shortcut." });
  });

  it("the frame's own key shortcuts stand aside only while a chord is recorded", () => {
    const told: boolean[] = [];
    const recorder = new ShortcutsController({ invoke: mock.invoker(), listen: mock.listener(), notify }, "linux", (r) => told.push(r));
    recorder.startCapture("push-to-talk");
    expect(told).toEqual([true]);
    recorder.endCapture();
    recorder.endCapture();  // no capture open: nothing to tell
    expect(told).toEqual([true, false]);
    recorder.startCapture("toggle-recording");
    recorder.dispose();  // leaving the page ends the capture
    expect(told).toEqual([true, false, true, false]);
  });

  it.each([
    ["cancelled", (p: ShortcutsController) => p.endCapture()],
    ["saved", (p: ShortcutsController) => { p.capture("Control+Shift+K"); return p.save(); }],
  ])("a capture %s shows the listener running again, as read after its resume", async (_how, end) => {
    let paused = false;
    const status = await mock.invoker()("get_ptt_listener_status");
    mock.on("pause_hotkey_listener", () => ((paused = true), null));
    mock.on("resume_hotkey_listener", () => ((paused = false), null));
    mock.on("get_ptt_listener_status", () => ({ ...status, paused }));
    page.startCapture("push-to-talk");
    await flush();
    await page.load(); // the window took the focus back while the chord was pressed
    expect(page.getState().status?.paused).toBe(true);
    await end(page);
    await flush();
    expect(page.getState().status?.paused).toBe(false);
  });

  it("leaving the page during a capture resumes the listener", () => {
    page.startCapture("toggle-recording");
    page.dispose();
    expect(mock.callsOf("resume_hotkey_listener")).toHaveLength(1);
  });
});
