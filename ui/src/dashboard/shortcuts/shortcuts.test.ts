import { beforeEach, describe, expect, it, vi } from "vitest";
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

  it("leaving the page during a capture resumes the listener", () => {
    page.startCapture("toggle-recording");
    page.dispose();
    expect(mock.callsOf("resume_hotkey_listener")).toHaveLength(1);
  });
});
