import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMock, flush } from "@/test/setup";
import type { MockBridge } from "@/platform/mock";
import { notificationStore } from "@/stores/notificationStore";
import { RecordingController, SAFETY_LIMIT_MS, defaultDeps } from "./RecordingController";
import { RECORDING_RESUME_KEY, storageKeep, type KeptRecording } from "./recordingResume";

// A window's local storage, shared by the page that ended and the one made after it.
class MemoryStorage implements Storage {
  private items = new Map<string, string>();
  get length() {
    return this.items.size;
  }
  clear() {
    this.items.clear();
  }
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  key(i: number) {
    return [...this.items.keys()][i] ?? null;
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  setItem(key: string, value: string) {
    this.items.set(key, String(value));
  }
}

let mock: MockBridge;
let storage: MemoryStorage;
const controllers: { rc: RecordingController; stop: () => void }[] = [];

// One page of the pill: a controller over the shared storage, connected to the native side.
function page(resumed: boolean, reconnecting = false): RecordingController {
  const rc = new RecordingController({ ...defaultDeps(() => mock.userAgent()), resumed: () => resumed, keep: storageKeep(storage) });
  rc.setReconnecting(reconnecting);
  controllers.push({ rc, stop: rc.connect(mock.listener()) });
  return rc;
}

const kept = (): KeptRecording | null => {
  const text = storage.getItem(RECORDING_RESUME_KEY);
  return text === null ? null : (JSON.parse(text) as KeptRecording);
};
const commands = () => mock.calls.map((c) => c.command).filter((c) => c !== "vocabulary_suggestions" && c !== "widget_ready_for_triggers");

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2025-01-01T00:00:00Z"));
  mock = installMock();
  storage = new MemoryStorage();
  notificationStore.setState({ notifications: [] });
});

afterEach(() => {
  for (const { rc, stop } of controllers.splice(0)) {
    stop();
    rc.dispose();
  }
  vi.useRealTimers();
});

describe("a pill page made again during a recording", () => {
  it.each([
    ["click", (rc: RecordingController) => rc.pillClick(), (rc: RecordingController) => rc.pillClick()],
    ["push-to-talk", () => mock.fire("push-to-talk-start"), () => mock.fire("push-to-talk-stop")],
    ["toggle", () => mock.fire("toggle-recording-start"), () => mock.fire("toggle-recording-stop")],
  ] as const)("comes up in a %s recording the core still records, and ends it the same way", async (mode, begin, end) => {
    const first = page(false);
    await flush();
    begin(first);
    await flush();
    expect(kept()).toMatchObject({ mode, startTime: Date.now() });
    vi.advanceTimersByTime(4_000);
    // The first page's web process ends; the core records on.
    mock = installMock({ resumed: true });
    mock.answer("is_recording", true);
    const second = page(true);
    await flush();
    expect(second.state).toBe("listening");
    expect(second.mode).toBe(mode);
    vi.advanceTimersByTime(3_000);
    end(second);
    await flush(30);
    expect(second.state).toBe("idle");
    // Nothing was started again over the running recording: what it held before stays in it.
    expect(commands()).toEqual(["is_recording", ...(mode === "click" ? ["play_recording_cue"] : []), "stop_recording", "transcribe_and_inject", "record_transcription"]);
    expect(mock.callsOf("record_transcription")[0]).toMatchObject({ text: "Hello world.", durationSeconds: 7 });
    expect(kept()).toBeNull();
  });

  it("takes a running recording nobody kept as a click recording, with the full safety limit", async () => {
    mock = installMock({ resumed: true });
    mock.answer("is_recording", true);
    const rc = page(true);
    await flush();
    expect([rc.state, rc.mode, rc.hasSafetyTimer()]).toEqual(["listening", "click", true]);
    expect(kept()).toMatchObject({ mode: "click", safetyDeadline: Date.now() + SAFETY_LIMIT_MS });
  });

  it.each([
    ["the core records nothing", true, false],
    ["the page is not one made again", false, true],
  ])("stays idle and forgets the kept recording when %s", async (_, resumed, recording) => {
    storage.setItem(RECORDING_RESUME_KEY, JSON.stringify({ mode: "click", startTime: Date.now(), safetyDeadline: null }));
    mock = installMock({ resumed });
    mock.answer("is_recording", recording);
    const rc = page(resumed);
    await flush();
    expect(rc.state).toBe("idle");
    expect(kept()).toBeNull();
    expect(mock.callsOf("is_recording")).toHaveLength(resumed ? 1 : 0);
  });

  it("keeps the safety limit the earlier page had left, or none when it had been taken off", async () => {
    const first = page(false);
    await flush();
    mock.fire("push-to-talk-start");
    await flush();
    mock.fire("push-to-talk-latched"); // a latched chord records with no limit
    expect(kept()).toMatchObject({ mode: "toggle", safetyDeadline: null });
    first.dispose();

    storage.setItem(RECORDING_RESUME_KEY, JSON.stringify({ mode: "click", startTime: Date.now(), safetyDeadline: Date.now() + 5_000 }));
    mock = installMock({ resumed: true });
    mock.answer("is_recording", true);
    const second = page(true);
    await flush();
    vi.advanceTimersByTime(4_999);
    expect(second.state).toBe("listening");
    vi.advanceTimersByTime(1);
    await flush(30);
    expect(second.state).toBe("idle");
    expect(mock.callsOf("play_recording_cue")).toEqual([{ phase: "stop" }]);
    expect(mock.callsOf("transcribe_and_inject")).toHaveLength(1);
  });

  it("does not take up a recording that was being cancelled or force-stopped", async () => {
    const rc = page(false);
    await flush();
    const stopHeld = mock.hold("stop_recording");
    rc.pillClick();
    await flush();
    void rc.cancel();
    expect(kept()).toBeNull(); // before the core has heard of the cancel
    stopHeld.resolveNext(null);
    await flush();

    rc.pillClick();
    await flush();
    expect(kept()).not.toBeNull();
    rc.setReconnecting(true);
    expect(kept()).toBeNull();
  });

  it.each([
    ["ends it when its own chord's end came", "push-to-talk-stop", null, "idle", 1],
    ["drops it when that end was a discard", "push-to-talk-stop", { discard: true }, "idle", 0],
    ["keeps it, without a limit, when another chord's end came", "toggle-recording-stop", null, "listening", 0],
  ] as const)("%s while the core was asked", async (_, event, payload, state, transcribed) => {
    storage.setItem(RECORDING_RESUME_KEY, JSON.stringify({ mode: "push-to-talk", startTime: Date.now(), safetyDeadline: Date.now() + 60_000 }));
    mock = installMock({ resumed: true });
    const asked = mock.hold("is_recording");
    const rc = page(true);
    await flush();
    mock.fire(event, payload);
    asked.resolveNext(true);
    await flush(30);
    expect(rc.state).toBe(state);
    expect(rc.hasSafetyTimer()).toBe(false);
    expect(mock.callsOf("transcribe_and_inject")).toHaveLength(transcribed);
  });

  it("leaves the answer alone once the user started a recording of their own", async () => {
    storage.setItem(RECORDING_RESUME_KEY, JSON.stringify({ mode: "toggle", startTime: Date.now(), safetyDeadline: null }));
    mock = installMock({ resumed: true });
    const asked = mock.hold("is_recording");
    const rc = page(true);
    await flush();
    mock.fire("push-to-talk-start");
    asked.resolveNext(true);
    await flush();
    expect([rc.state, rc.mode]).toEqual(["listening", "push-to-talk"]);
    expect(mock.callsOf("start_recording")).toHaveLength(1);
  });

  it("asks only once it is no longer reconnecting", async () => {
    storage.setItem(RECORDING_RESUME_KEY, JSON.stringify({ mode: "click", startTime: Date.now(), safetyDeadline: null }));
    mock = installMock({ resumed: true });
    mock.answer("is_recording", true);
    const rc = page(true, true);
    await flush();
    expect(mock.callsOf("is_recording")).toEqual([]);
    rc.setReconnecting(false);
    await flush();
    expect([rc.state, rc.mode]).toEqual(["listening", "click"]);
    rc.setReconnecting(true);
    rc.setReconnecting(false);
    await flush();
    expect(mock.callsOf("is_recording")).toHaveLength(1);
  });
});

describe("the kept recording", () => {
  it.each([
    ["not JSON", "{"],
    ["an unknown mode", JSON.stringify({ mode: "none", startTime: 1, safetyDeadline: null })],
    ["a start time that is not a number", JSON.stringify({ mode: "click", startTime: "1", safetyDeadline: null })],
    ["a deadline that is not a number", JSON.stringify({ mode: "click", startTime: 1, safetyDeadline: "soon" })],
  ])("reads as none when it is %s", (_, text) => {
    storage.setItem(RECORDING_RESUME_KEY, text);
    expect(storageKeep(storage).read()).toBeNull();
  });

  it("keeps nothing, and fails nothing, in a storage that refuses", () => {
    const refusing = new MemoryStorage();
    refusing.setItem = () => {
      throw new Error("QuotaExceededError");
    };
    const keep = storageKeep(refusing);
    expect(() => keep.keep({ mode: "click", startTime: 1, safetyDeadline: null })).not.toThrow();
    expect(keep.read()).toBeNull();
    expect(storageKeep(null).read()).toBeNull();
  });
});
