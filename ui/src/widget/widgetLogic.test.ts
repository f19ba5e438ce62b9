import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DragController } from "./DragController";
import { toastDisplayText, toastDurationMs } from "./notices";
import { ToastLine } from "./ToastLine";
import { barShape } from "./levels";
import { invokeWithTimeout } from "./invokeWithTimeout";
import { installMock, flush } from "@/test/setup";
import { createPillSettings, type PillSettings } from "./pillSettings";
import { MockBridge } from "@/platform/mock";
import { notificationStore } from "@/stores/notificationStore";

describe("DragController", () => {
  let now = 0;
  const make = () => new DragController({ now: () => now });
  beforeEach(() => {
    now = 10_000;
  });

  it("turns a press into a drag at exactly 4 px, not at 3", () => {
    const d = make();
    d.beginPointer({ x: 0, y: 0 });
    expect(d.shouldStartDrag({ x: 3, y: 0 })).toBe(false);
    d.endPointer();
    expect(d.shouldSuppressActivation()).toBe(false); // a click
    d.beginPointer({ x: 0, y: 0 });
    expect(d.shouldStartDrag({ x: 0, y: 4 })).toBe(true);
    expect(d.shouldStartDrag({ x: 0, y: 9 })).toBe(false); // already dragging
  });

  it("swallows the first activation after a drag whenever it comes, and others for 1 s", () => {
    const d = make();
    d.beginPointer({ x: 0, y: 0 });
    d.shouldStartDrag({ x: 10, y: 0 });
    d.finishNativeDrag();
    now += 500;
    expect(d.shouldSuppressActivation()).toBe(true);
    expect(d.shouldSuppressActivation()).toBe(true); // still inside the window
    now += 501;
    expect(d.shouldSuppressActivation()).toBe(false);

    const late = make();
    late.beginPointer({ x: 0, y: 0 });
    late.shouldStartDrag({ x: 10, y: 0 });
    late.finishNativeDrag();
    now += 60_000;
    expect(late.shouldSuppressActivation()).toBe(true); // the first one, however late
    expect(late.shouldSuppressActivation()).toBe(false);
  });

  it("cancels a press on leave or blur and suppresses the next click", () => {
    const d = make();
    d.beginPointer({ x: 0, y: 0 });
    d.endPointer({ pointerLeave: true });
    expect(d.dragStart).toBeNull();
    expect(d.shouldSuppressActivation()).toBe(true);
    const idle = make();
    idle.cancelActiveDrag();
    expect(idle.shouldSuppressActivation()).toBe(false);
  });
});

describe("toast text", () => {
  const linux = "Mozilla/5.0 (X11; Linux x86_64)";
  it.each([
    ["You are not authenticated", "Sign in to use cloud transcription"],
    ["No audio reached Zandrel from your microphone. See banner.", "No mic audio — try again, or check your sound settings"],
    ["Recording was too short to transcribe.", "Too short — nothing transcribed"],
    ["Failed to copy text to the Clipboard", "Couldn't copy to clipboard — try again"],
    ["clipboard: failed to copy", "clipboard: failed to copy"],
    ["Transcript copied to clipboard — press Ctrl+V / Cmd+V to paste", "Copied to clipboard — press Ctrl+V to paste"],
    ["transcribe_and_inject timed out after 60s", "Timed out — please try again"],
    ["Nothing to polish yet — dictate something first", "Nothing to polish yet — dictate something first"],
  ])("%s -> %s", (message, shown) => {
    expect(toastDisplayText(message, linux)).toBe(shown);
  });

  it("sends only Windows users to the per-app microphone privacy settings", () => {
    const message = "No audio reached Zandrel from your microphone. See banner.";
    expect(toastDisplayText(message, "Mozilla/5.0 (Windows NT 10.0; Win64; x64)")).toBe(
      "No mic audio — try again, or check mic privacy settings",
    );
    expect(toastDisplayText(message, linux)).toBe("No mic audio — try again, or check your sound settings");
  });

  it("uses the Mac paste keys on a Mac and cuts long texts to 137 characters and an ellipsis", () => {
    expect(toastDisplayText("copied to clipboard", "Macintosh; Intel Mac OS X")).toBe("Copied to clipboard — press ⌘V to paste");
    const long = `${"a".repeat(136)}   ${"b".repeat(2)}`; // 141 characters
    expect(toastDisplayText(long, linux)).toBe(`${"a".repeat(136)}…`);
    expect(toastDisplayText("x".repeat(140), linux)).toBe("x".repeat(140));
  });

  it.each([
    [12_000, 10_000],
    [15_000, 10_000],
    [3_500, 3_500],
    [1_000, 3_000],
    [0, 8_000],
  ])("a notice of %i ms is shown for %i ms", (duration, shown) => {
    expect(toastDurationMs(duration)).toBe(shown);
  });
});

describe("ToastLine", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    notificationStore.setState({ notifications: [] });
  });
  afterEach(() => vi.useRealTimers());

  it("shows the newest entry, then takes up the older one with a fresh timer", () => {
    const reveal = vi.fn();
    const line = new ToastLine((id) => notificationStore.getState().removeNotification(id), reveal);
    notificationStore.subscribe((s) => line.sync(s.notifications));
    notificationStore.getState().addNotification("info", "first", 0);
    notificationStore.getState().addNotification("error", "second", 12_000);
    expect(line.shown?.message).toBe("second");
    vi.advanceTimersByTime(10_000);
    expect(line.shown?.message).toBe("first");
    expect(reveal).toHaveBeenCalledTimes(3);
    line.dismiss();
    expect(line.shown).toBeNull();
    expect(notificationStore.getState().notifications).toEqual([]);
  });

  it("follows the store from what it already holds until stopped", () => {
    notificationStore.getState().addNotification("info", "waiting", 0);
    const line = new ToastLine(() => undefined, () => undefined);
    const stop = line.follow(notificationStore);
    expect(line.shown?.message).toBe("waiting");
    stop();
    notificationStore.getState().addNotification("error", "later", 0);
    expect(line.shown?.message).toBe("waiting");
  });
});

describe("level bars", () => {
  it("rests at 0.15, saturates from about 0.45, floors at 0", () => {
    const rest = [0, 1, 2, 3].map((i) => barShape(i, 0.15, false).scale);
    expect(rest.map((v) => Number(v.toFixed(2)))).toEqual([0.34, 0.44, 0.51, 0.55]);
    expect(barShape(3, 0.5, false)).toEqual({ scale: 1, opacity: 1 });
    expect(barShape(0, 0.9, false).scale).toBeCloseTo(0.62);
    expect(barShape(3, 0, false)).toEqual({ scale: 3 / 16, opacity: 0.55 });
    expect(barShape(3, 0, true).scale).toBeCloseTo(2 / 12);
  });
});

describe("invokeWithTimeout", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  it("passes the answer through and ignores a late one", async () => {
    const mock = installMock();
    const held = mock.hold("stop_recording");
    const call = invokeWithTimeout("stop_recording", {}, 15_000);
    const outcome = call.then(
      () => "resolved",
      (e) => e,
    );
    vi.advanceTimersByTime(15_000);
    held.resolveNext(null);
    expect(await outcome).toBe("stop_recording timed out after 15s");
    mock.fail("stop_recording", "boom");
    await expect(invokeWithTimeout("stop_recording", {}, 15_000)).rejects.toBe("boom");
  });
});

describe("setting stores", () => {
  let mock: MockBridge;
  let pillStyleStore: PillSettings["pillStyle"];
  let lockPositionStore: PillSettings["lockPosition"];
  beforeEach(() => {
    mock = new MockBridge();
    ({ pillStyle: pillStyleStore, lockPosition: lockPositionStore } = createPillSettings(mock.invoker(), mock.listener()));
  });

  it("drops an answer overtaken by a newer change", async () => {
    const held = mock.hold("set_pill_style");
    const first = pillStyleStore.set("logo-only");
    const second = pillStyleStore.set("logo-only-monochrome");
    held.resolveNext("logo-only");
    held.resolveNext("logo-only-monochrome");
    await Promise.all([first, second]);
    expect(pillStyleStore.get()).toBe("logo-only-monochrome");
  });

  it("follows change events, ignores unknown styles, and re-reads the stored value after a failed set", async () => {
    pillStyleStore.subscribe(() => {});
    await flush();
    mock.fire("pill-style-changed", "logo-only");
    expect(pillStyleStore.get()).toBe("logo-only");
    mock.fire("pill-style-changed", "sparkly");
    expect(pillStyleStore.get()).toBe("logo-only");

    mock.fail("set_lock_position", "config write-serial lock poisoned");
    mock.answer("get_lock_position", false);
    await expect(lockPositionStore.set(true)).rejects.toBe("config write-serial lock poisoned");
    expect(lockPositionStore.get()).toBe(false);
  });
});
