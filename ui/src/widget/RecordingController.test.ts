import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMock, flush } from "@/test/setup";
import type { HeldCommand, MockBridge } from "@/platform/mock";
import { RecordingController, SAFETY_LIMIT_MS, WIDGET_EVENTS, defaultDeps } from "./RecordingController";
import { notificationStore } from "@/stores/notificationStore";

let mock: MockBridge;
let rc: RecordingController;

const messages = () => notificationStore.getState().notifications.map((n) => n.message);

// One push-to-talk dictation, pressed and released, run until its text is delivered.
async function dictate(): Promise<void> {
  rc.handleEvent("push-to-talk-start", null);
  await flush();
  rc.handleEvent("push-to-talk-stop", null);
  await flush(30);
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2025-01-01T00:00:00Z"));
  mock = installMock();
  notificationStore.setState({ notifications: [] });
  rc = new RecordingController(defaultDeps(() => mock.userAgent()));
});

afterEach(() => {
  rc.dispose();
  vi.useRealTimers();
});

describe("recording flow", () => {
  it("runs a push-to-talk dictation end to end and records it with the rounded duration", async () => {
    rc.handleEvent("push-to-talk-start", null);
    expect(rc.state).toBe("listening");
    expect(rc.mode).toBe("push-to-talk");
    await flush();
    vi.advanceTimersByTime(2500); // 2.5 s rounds up to 3
    rc.handleEvent("push-to-talk-stop", null);
    expect(rc.state).toBe("processing");
    await flush(30);
    expect(rc.state).toBe("idle");
    expect(mock.calls.map((c) => c.command)).toEqual(["start_recording", "stop_recording", "transcribe_and_inject", "record_transcription"]);
    expect(mock.callsOf("record_transcription")[0]).toEqual({
      text: "Hello world.",
      rawText: "hello world",
      durationSeconds: 3,
      transcriptionMs: 420,
      model: "base.en",
    });
    // hotkey recordings are voiced by the native side
    expect(mock.callsOf("play_recording_cue")).toEqual([]);
  });

  it("carries out a stop that arrives while the start is still pending", async () => {
    const start = mock.hold("start_recording");
    rc.handleEvent("push-to-talk-start", null);
    rc.handleEvent("push-to-talk-stop", null);
    expect(rc.state).toBe("listening");
    expect(rc.deferredStop).toBe(1);
    start.resolveNext(null);
    await flush(30);
    expect(rc.state).toBe("idle");
    expect(mock.callsOf("transcribe_and_inject")).toHaveLength(1);
  });

  it.each([
    ["once started", false],
    ["while the start is still pending", true],
  ])("drops a push-to-talk recording the native side marks as part of another shortcut, %s", async (_, pending) => {
    const start = pending ? mock.hold("start_recording") : null;
    rc.handleEvent("push-to-talk-start", null);
    if (!pending) await flush();
    rc.handleEvent("push-to-talk-stop", { discard: true });
    start?.resolveNext(null);
    await flush(30);
    expect(rc.state).toBe("idle");
    expect(rc.hasSafetyTimer()).toBe(false);
    mock.answer("start_recording", null);
    expect(mock.calls.map((c) => c.command)).toEqual(["start_recording", "stop_recording"]);
    expect(notificationStore.getState().notifications).toEqual([]);
    await dictate(); // the next press dictates as usual
    expect(mock.callsOf("transcribe_and_inject")).toHaveLength(1);
  });

  it("tells the core once that triggers reach it, when it listens and is no longer reconnecting", async () => {
    rc.setReconnecting(true);
    const stop = rc.connect(mock.listener());
    await flush();
    expect(mock.callsOf("widget_ready_for_triggers")).toEqual([]);
    rc.setReconnecting(false);
    rc.setReconnecting(true);
    rc.setReconnecting(false);
    await flush();
    expect(mock.callsOf("widget_ready_for_triggers")).toEqual([{}]);
    stop();
  });

  it("stops by itself after 120 s, with the stop cue", async () => {
    rc.pillClick();
    await flush();
    expect(mock.callsOf("play_recording_cue")).toEqual([{ phase: "start" }]);
    vi.advanceTimersByTime(119_999);
    expect(rc.state).toBe("listening");
    vi.advanceTimersByTime(1);
    expect(rc.state).toBe("processing");
    expect(mock.callsOf("play_recording_cue")).toEqual([{ phase: "start" }, { phase: "stop" }]);
    await flush(30);
    expect(rc.state).toBe("idle");
  });

  it("a push-to-talk stop during a toggle recording only lifts the time limit", async () => {
    rc.handleEvent("toggle-recording-start", null);
    await flush();
    rc.handleEvent("push-to-talk-stop", null);
    expect(rc.state).toBe("listening");
    expect(rc.hasSafetyTimer()).toBe(false);
    vi.advanceTimersByTime(200_000);
    expect(rc.state).toBe("listening");
  });

  it.each([
    ["stop_recording", 15_000, "stop_recording timed out after 15s"],
    ["transcribe_and_inject", 60_000, "transcribe_and_inject timed out after 60s"],
  ] as const)("a %s that does not answer fails after its limit", async (command, limit, text) => {
    mock.hold(command);
    rc.handleEvent("toggle-recording-start", null);
    await flush();
    rc.handleEvent("toggle-recording-stop", null);
    await flush();
    await vi.advanceTimersByTimeAsync(limit);
    await flush(20);
    expect(rc.state).toBe("idle");
    expect(messages()).toEqual([text]);
    expect(mock.callsOf("record_transcription")).toEqual([]);
  });

  it("leaves a dictation answered after its limit to the native side, which records it itself", async () => {
    const transcribe = mock.hold("transcribe_and_inject");
    await dictate();
    await vi.advanceTimersByTimeAsync(60_000);
    await flush(20);
    expect(rc.state).toBe("idle");
    transcribe.resolveNext({ rawText: "late words", finalText: "Late words.", transcriptionMs: 61_000, model: "base.en" });
    await flush(20);
    // A record sent now could come after the native side's own: the page sends none.
    expect(mock.callsOf("record_transcription")).toEqual([]);
  });

  it.each([
    ["times out", () => vi.advanceTimersByTimeAsync(10_000), "record_transcription timed out after 10s"],
    ["fails", (save: HeldCommand) => save.rejectNext("disk full"), "disk full"],
  ] as const)("a history write that %s is silent, leaves a warning breadcrumb and does not hold up the next one", async (_, settle, error) => {
    const breadcrumbs: unknown[][] = [];
    rc.dispose();
    rc = new RecordingController({ ...defaultDeps(() => mock.userAgent()), breadcrumb: (...args) => void breadcrumbs.push(args) });
    const save = mock.hold("record_transcription");
    await dictate();
    expect(rc.state).toBe("idle");
    expect(mock.callsOf("record_transcription")).toHaveLength(1);
    await settle(save);
    await flush(10);
    expect(messages()).toEqual([]);
    expect(breadcrumbs).toContainEqual(["transcription", "record_transcription.failed", { error }, "warning"]);
    await dictate();
    expect(mock.callsOf("record_transcription")).toHaveLength(2);
  });

  it("is ready for the next press once the text is delivered, and writes the history entries in order", async () => {
    let take = 0;
    mock.on("transcribe_and_inject", () => {
      take += 1;
      return { rawText: `take ${take}`, finalText: `Take ${take}.`, transcriptionMs: 10, model: "base.en" };
    });
    const save = mock.hold("record_transcription");
    await dictate();
    // The first entry is still being written when the user presses again.
    expect(rc.state).toBe("idle");
    expect(save.pending).toHaveLength(1);
    await dictate();
    expect(mock.callsOf("start_recording")).toHaveLength(2);
    expect(mock.callsOf("transcribe_and_inject")).toHaveLength(2);
    // The second entry waits for the first, so the history keeps the order of the dictations.
    expect(mock.callsOf("record_transcription").map((a) => a.text)).toEqual(["Take 1."]);
    let saved = false;
    void rc.historySaved().then(() => (saved = true));
    save.resolveNext(null);
    await flush(10);
    expect(mock.callsOf("record_transcription").map((a) => a.text)).toEqual(["Take 1.", "Take 2."]);
    expect(saved).toBe(false);
    save.resolveNext(null);
    await flush(10);
    expect(saved).toBe(true);
  });

  it.each([["toggle"], ["click"]] as const)("a %s start right after delivery is not held up by the history write", async (how) => {
    mock.hold("record_transcription");
    await dictate();
    if (how === "toggle") rc.handleEvent("toggle-recording-start", null);
    else rc.pillClick();
    expect(rc.state).toBe("listening");
    expect(rc.mode).toBe(how);
  });

  // The clicks of one quick series, by the click count the page reports for each, and the state after.
  it.each([
    { name: "a double-click starts one recording and keeps it running", counts: [1, 2], state: "listening", stops: 0 },
    { name: "a triple-click too", counts: [1, 2, 3], state: "listening", stops: 0 },
    { name: "a later single click stops it", counts: [1, 2, 1], state: "idle", stops: 1 },
    { name: "two separate clicks start and stop", counts: [1, 1], state: "idle", stops: 1 },
  ])("$name", async ({ counts, state, stops }) => {
    for (const count of counts) {
      rc.pillClick(count);
      await flush();
    }
    expect(rc.state).toBe(state);
    expect(mock.callsOf("start_recording")).toHaveLength(1);
    expect(mock.callsOf("stop_recording")).toHaveLength(stops);
  });

  it("a double-click on the pill during a push-to-talk recording still stops it", async () => {
    rc.handleEvent("push-to-talk-start", null);
    await flush();
    rc.pillClick(1);
    rc.pillClick(2);
    expect(rc.state).toBe("processing");
    await flush(30);
    expect(rc.state).toBe("idle");
    expect(mock.callsOf("start_recording")).toHaveLength(1);
  });

  it("makes no history entry for a blank transcript", async () => {
    mock.answer("transcribe_and_inject", { rawText: " ", finalText: "  \n", transcriptionMs: 5, model: "base.en" });
    rc.handleEvent("push-to-talk-start", null);
    await flush();
    rc.handleEvent("push-to-talk-stop", null);
    await flush(30);
    expect(rc.state).toBe("idle");
    expect(mock.callsOf("record_transcription")).toEqual([]);
  });

  it("shows a failed start once per 1.5 s for the same text", async () => {
    mock.fail("start_recording", "No usable microphone available ");
    rc.pillClick();
    await flush();
    expect(rc.state).toBe("idle");
    vi.advanceTimersByTime(1000);
    rc.pillClick();
    await flush();
    expect(messages()).toEqual(["No usable microphone available"]);
    vi.advanceTimersByTime(1500);
    rc.pillClick();
    await flush();
    expect(messages()).toHaveLength(2);
  });

  it("ignores triggers while reconnecting and drops a running recording untranscribed", async () => {
    rc.pillClick();
    await flush();
    rc.setReconnecting(true);
    await flush(10);
    expect(rc.state).toBe("idle");
    expect(mock.callsOf("stop_recording")).toHaveLength(1);
    expect(mock.callsOf("transcribe_and_inject")).toHaveLength(0);
    rc.handleEvent("push-to-talk-start", null);
    rc.pillClick();
    expect(rc.state).toBe("idle");
  });

  it("a click during push-to-talk stops it, and the chord's later stop changes nothing", async () => {
    const transcribe = mock.hold("transcribe_and_inject");
    rc.handleEvent("push-to-talk-start", null);
    await flush();
    rc.pillClick();
    expect(rc.state).toBe("processing");
    rc.handleEvent("push-to-talk-stop", null);
    await flush();
    expect(rc.state).toBe("processing");
    rc.pillClick(); // a click while processing does nothing
    expect(mock.callsOf("start_recording")).toHaveLength(1);
    transcribe.resolveNext({ rawText: "a", finalText: "a", transcriptionMs: 1, model: "m" });
    await flush(20);
    expect(rc.state).toBe("idle");
    expect(mock.callsOf("stop_recording")).toHaveLength(1);
  });

  it.each([
    ["push-to-talk", "push-to-talk-start", "push-to-talk-stop"],
    ["toggle", "toggle-recording-start", "toggle-recording-stop"],
  ])(
    "a %s press while the last dictation is processing records at once, and both dictations are kept in order",
    async (mode, startEvent, stopEvent) => {
      const transcribe = mock.hold("transcribe_and_inject");
      rc.handleEvent("push-to-talk-start", null);
      await flush();
      vi.advanceTimersByTime(2000);
      rc.handleEvent("push-to-talk-stop", null);
      await flush();
      expect(rc.state).toBe("processing");

      vi.advanceTimersByTime(150);
      rc.handleEvent(startEvent, null);
      expect([rc.state, rc.mode]).toEqual(["listening", mode]);
      await flush();
      expect(mock.callsOf("start_recording")).toHaveLength(2);
      vi.advanceTimersByTime(1000);
      rc.handleEvent(stopEvent, null);
      await flush();
      expect(mock.callsOf("transcribe_and_inject")).toHaveLength(2);

      // The first text arrives while the second is processing: its entry is kept, the state is the second's.
      transcribe.resolveNext({ rawText: "first", finalText: "First.", transcriptionMs: 1, model: "m" });
      await flush(20);
      expect(rc.state).toBe("processing");
      transcribe.resolveNext({ rawText: "second", finalText: "Second.", transcriptionMs: 1, model: "m" });
      await flush(20);
      expect(rc.state).toBe("idle");
      expect(mock.callsOf("record_transcription").map((r) => [r.text, r.durationSeconds])).toEqual([
        ["First.", 2],
        ["Second.", 1],
      ]);
      expect(mock.callsOf("play_recording_cue")).toEqual([]);
    },
  );

  it("a dictation that fails while the next one records leaves that one running", async () => {
    const transcribe = mock.hold("transcribe_and_inject");
    await dictate();
    rc.handleEvent("push-to-talk-start", null);
    await flush();
    transcribe.rejectNext("inference error: boom");
    await flush(20);
    expect([rc.state, rc.mode]).toEqual(["listening", "push-to-talk"]);
    expect(messages()).toEqual(["inference error: boom"]);
    rc.handleEvent("push-to-talk-stop", null);
    await flush();
    transcribe.resolveNext({ rawText: "b", finalText: "B.", transcriptionMs: 1, model: "m" });
    await flush(20);
    expect(rc.state).toBe("idle");
    expect(mock.callsOf("record_transcription").map((r) => r.text)).toEqual(["B."]);
  });

  it("cancel waits for a pending start, stops without transcribing and makes no sound", async () => {
    const start = mock.hold("start_recording");
    rc.handleEvent("toggle-recording-start", null);
    const cancelled = rc.cancel();
    await flush();
    expect(mock.callsOf("stop_recording")).toHaveLength(0);
    start.resolveNext(null);
    await cancelled;
    expect(rc.state).toBe("idle");
    expect(mock.callsOf("stop_recording")).toHaveLength(1);
    expect(mock.callsOf("transcribe_and_inject")).toHaveLength(0);
    expect(mock.callsOf("play_recording_cue")).toHaveLength(0);
  });
});

describe("notices of the native side", () => {
  it.each([
    ["injection-notice", { kind: "clipboard_only" }, "Copied to clipboard — press Ctrl+V to paste", "info", 7000],
    ["injection-notice", { kind: "copied_to_clipboard", message: "Pasted elsewhere" }, "Pasted elsewhere", "info", 7000],
    ["ptt-hook-error", null, "Keyboard hook failed — push-to-talk unavailable", "error", 5000],
    [
      "audio-device-died",
      { last_error: "x" },
      "Your microphone stopped responding. Reconnect it, or restart Zandrel to recover.",
      "error",
      12000,
    ],
    ["mic-no-samples", {}, "No audio reached Zandrel from your microphone. Check mic privacy settings.", "error", 15000],
    ["transcription-skipped", { reason: "too_short" }, "Recording was skipped — nothing to transcribe.", "info", 6000],
    ["shortcut-not-ready", null, "Zandrel was still starting — press your shortcut again to dictate", "info", 6000],
    [
      "transcription-empty-streak",
      { streak: 3, mode: "local", model: "Base.EN" },
      "No speech detected — for non-English, switch to Cloud mode or a multilingual model in Settings",
      "info",
      10000,
    ],
    [
      "transcription-empty-streak",
      { streak: 3, mode: "local", model: "large-v3" },
      "Transcriptions keep coming back empty — try Cloud mode or another model in Settings",
      "info",
      10000,
    ],
    [
      "transcription-empty-streak",
      { mode: "cloud" },
      "Transcriptions keep coming back empty — check your mic level and language in Settings",
      "info",
      10000,
    ],
    ["transcription-empty-streak", {}, "Transcriptions keep coming back empty — check your microphone", "info", 10000],
  ])("%s %j shows its text", (event, payload, text, type, duration) => {
    rc.handleEvent(event, payload);
    const n = notificationStore.getState().notifications.at(-1)!;
    expect([n.message, n.type, n.duration]).toEqual([text, type, duration]);
  });

  it("notices are not de-duplicated", () => {
    rc.handleEvent("mic-no-samples", {});
    rc.handleEvent("mic-no-samples", {});
    expect(messages()).toHaveLength(2);
  });

  it("announces only suggestions it has not seen", async () => {
    const s = (id: string) => ({
      id,
      detectedWord: id,
      suggestedReplacement: "",
      confidence: 0.5,
      reason: "notInDictionary" as const,
      occurrenceCount: 1,
      firstSeen: "",
      lastSeen: "",
      dismissed: false,
      accepted: false,
    });
    mock.answer("vocabulary_suggestions", [s("a")]);
    await rc.loadSuggestions();
    mock.answer("vocabulary_suggestions", [s("a"), s("b"), s("c"), s("d")]);
    rc.handleEvent("dictionary-suggestions-updated", null);
    await flush();
    expect(messages()).toEqual(["3 new dictionary suggestions to review"]);
    mock.answer("vocabulary_suggestions", [s("b")]);
    rc.handleEvent("dictionary-suggestions-updated", null);
    await flush();
    expect(messages()).toHaveLength(1);
  });
});

describe("connection to the native side", () => {
  it("follows every event until stopped; stopping leaves a recording running but drops its safety stop", async () => {
    const stop = rc.connect(mock.listener());
    await flush();
    expect(WIDGET_EVENTS.filter((e) => mock.listenerCount(e) !== 1)).toEqual([]);
    expect(mock.callsOf("vocabulary_suggestions")).toHaveLength(1);
    mock.fire("push-to-talk-start");
    await flush();
    expect(rc.state).toBe("listening");
    stop();
    expect(WIDGET_EVENTS.filter((e) => mock.listenerCount(e) !== 0)).toEqual([]);
    vi.advanceTimersByTime(SAFETY_LIMIT_MS * 2);
    await flush();
    expect(rc.state).toBe("listening");
    expect(mock.callsOf("stop_recording")).toEqual([]);
  });

  it("drops subscriptions that arrive after it was stopped", async () => {
    const stop = rc.connect(mock.listener());
    stop();
    await flush();
    expect(WIDGET_EVENTS.filter((e) => mock.listenerCount(e) !== 0)).toEqual([]);
  });
});
