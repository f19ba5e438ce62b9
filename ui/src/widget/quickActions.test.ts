import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush } from "@/test/setup";
import { MockBridge } from "@/platform/mock";
import type { ControllerSnapshot, RecordingState } from "./RecordingController";
import { COPIED_MS, HOVER_HIDE_MS, QuickActionsController, type QuickActionsDeps, type RecordingSource } from "./quickActionsController";

/** A recording that only has a state and a history entry the test settles. */
class FakeRecording implements RecordingSource {
  snapshot: ControllerSnapshot = { state: "idle", mode: "none", reconnecting: false };
  saved: Promise<void> = Promise.resolve();
  private listeners = new Set<() => void>();
  subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => void this.listeners.delete(l);
  };
  getSnapshot = () => this.snapshot;
  historySaved = () => this.saved;
  set(state: RecordingState) {
    this.snapshot = { ...this.snapshot, state };
    this.listeners.forEach((l) => l());
  }
}

let mock: MockBridge;
let recording: FakeRecording;
let notify: ReturnType<typeof vi.fn<QuickActionsDeps["notify"]>>;
let writeClipboard: ReturnType<typeof vi.fn<QuickActionsDeps["writeClipboard"]>>;
let actions: QuickActionsController;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  mock = new MockBridge();
  mock.on("polish_last_transcription", (args) => ({ text: `${String(args.mode)} text` }) as never);
  recording = new FakeRecording();
  notify = vi.fn<QuickActionsDeps["notify"]>();
  writeClipboard = vi.fn<QuickActionsDeps["writeClipboard"]>(async () => undefined);
  actions = new QuickActionsController(
    { invoke: mock.invoker(), listen: mock.listener(), notify, breadcrumb: () => undefined, writeClipboard },
    recording,
  );
  actions.start();
});

afterEach(() => {
  actions.dispose();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("quick actions hover", () => {
  it("follows the native hover events: shown at once while idle, hidden after a short delay", async () => {
    await flush();
    mock.fire("widget-hover", true);
    expect(actions.getState().hover).toBe(true);
    mock.fire("widget-hover", false);
    vi.advanceTimersByTime(HOVER_HIDE_MS - 1);
    mock.fire("widget-hover", true);
    vi.advanceTimersByTime(HOVER_HIDE_MS);
    expect(actions.getState().hover).toBe(true);
    mock.fire("widget-hover", false);
    vi.advanceTimersByTime(HOVER_HIDE_MS);
    expect(actions.getState().hover).toBe(false);
  });

  it.each([
    [0, "polish"],
    [1, "enhance"],
    [null, null],
  ])("marks the button the native side points at (%s)", async (zone, hot) => {
    await flush();
    mock.fire("widget-zone-hover", 0);
    mock.fire("widget-zone-hover", zone);
    expect(actions.getState().hot).toBe(hot);
  });

  it("gives way to a recording: no hover while one runs, and the toolbar and card close when it starts", async () => {
    await flush();
    await actions.runAction("polish");
    actions.showHover();
    recording.set("listening");
    expect(actions.getState()).toMatchObject({ hover: false, card: null });
    mock.fire("widget-hover", true);
    expect(actions.getState().hover).toBe(false);
  });

  it("stops listening once disposed", async () => {
    await flush();
    actions.dispose();
    expect(mock.listenerCount("widget-hover") + mock.listenerCount("widget-zone-hover")).toBe(0);
  });
});

describe("quick action runs", () => {
  it("polishes the last dictation only after its history entry is in, then shows and reveals the card", async () => {
    let save!: () => void;
    recording.saved = new Promise((resolve) => (save = resolve));
    const run = actions.runAction("enhance");
    await flush();
    expect(actions.getState().busy).toBe("enhance");
    expect(mock.callsOf("polish_last_transcription")).toEqual([]);
    save();
    await run;
    expect(mock.callsOf("polish_last_transcription")).toEqual([{ mode: "prompt" }]);
    expect(actions.getState()).toMatchObject({ busy: null, card: { action: "enhance", text: "prompt text" }, copied: false });
    expect(mock.callsOf("reveal_widget_for_notification")).toHaveLength(1);
  });

  it.each([
    ["another action runs", () => void actions.runAction("polish")],
    ["a recording runs", () => recording.set("processing")],
  ])("starts nothing while %s", async (_what, before) => {
    mock.hold("polish_last_transcription");
    before();
    await flush();
    await actions.runAction("enhance");
    expect(mock.callsOf("polish_last_transcription").filter((a) => a.mode === "prompt")).toEqual([]);
  });

  it.each([
    ["the core's reason", "No transcription to polish", "No transcription to polish"],
    ["the action's own text without one", "", "Polish failed — please try again"],
  ])("says %s when the run fails, and is free again", async (_what, reason, text) => {
    mock.fail("polish_last_transcription", reason);
    await actions.runAction("polish");
    expect(notify).toHaveBeenCalledWith("error", text, 5000);
    expect(actions.getState()).toMatchObject({ busy: null, card: null });
  });
});

describe("result card", () => {
  beforeEach(async () => {
    await actions.runAction("polish");
  });

  it("copies the text, says so, and closes a moment later", async () => {
    await actions.copyCard();
    expect(writeClipboard).toHaveBeenCalledWith("standard text");
    expect(actions.getState()).toMatchObject({ copied: true, card: { action: "polish" } });
    vi.advanceTimersByTime(COPIED_MS);
    expect(actions.getState()).toMatchObject({ copied: false, card: null });
  });

  it("keeps the card with a notice when the clipboard refuses", async () => {
    writeClipboard.mockRejectedValueOnce(new Error("denied"));
    await actions.copyCard();
    expect(notify).toHaveBeenCalledWith("error", "Copy failed — please try again", 4000);
    expect(actions.getState()).toMatchObject({ copied: false, card: { action: "polish" } });
  });

  it("closed by hand, a pending close of an earlier copy does not take the next card", async () => {
    await actions.copyCard();
    actions.closeCard();
    await actions.runAction("enhance");
    vi.advanceTimersByTime(COPIED_MS);
    expect(actions.getState().card).toMatchObject({ action: "enhance" });
  });
});
