import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush } from "@/test/setup";
import { MockBridge } from "@/platform/mock";
import type { TranscriptionRecord } from "@/platform";
import { COPIED_MARK_MS, HistoryRowsController, MAX_TERM, SAVED_MARK_MS, type HistoryRowsDeps } from "./historyRowsController";

let mock: MockBridge;
let notify: ReturnType<typeof vi.fn<HistoryRowsDeps["notify"]>>;
let writeClipboard: ReturnType<typeof vi.fn<HistoryRowsDeps["writeClipboard"]>>;
let rows: HistoryRowsController;

const record = (id: string, text = `text of ${id}`) => ({ id, text }) as TranscriptionRecord;

beforeEach(() => {
  vi.useFakeTimers();
  mock = new MockBridge();
  notify = vi.fn<HistoryRowsDeps["notify"]>();
  writeClipboard = vi.fn<HistoryRowsDeps["writeClipboard"]>(async () => undefined);
  rows = new HistoryRowsController({ invoke: mock.invoker(), notify, writeClipboard });
});

afterEach(() => {
  rows.dispose();
  vi.useRealTimers();
});

describe("history quick add", () => {
  it("opens with the trimmed selection, at most one term long, and toggles closed on the same row", () => {
    rows.toggleEditor("a", () => `  ${"x".repeat(MAX_TERM + 10)}  `);
    expect(rows.getState()).toMatchObject({ editorId: "a", misheard: "x".repeat(MAX_TERM), correct: "" });
    rows.setCorrect("y");
    rows.toggleEditor("b", () => "");
    expect(rows.getState()).toMatchObject({ editorId: "b", misheard: "", correct: "" });
    rows.toggleEditor("b", () => "ignored");
    expect(rows.getState().editorId).toBeNull();
  });

  it.each([
    ["no misheard word", "", "right"],
    ["no correct word", "wrong", "  "],
  ])("refuses to save with %s and sends nothing", async (_what, misheard, correct) => {
    rows.openEditor("a", misheard);
    rows.setCorrect(correct);
    await rows.save("a");
    expect(rows.getState()).toMatchObject({ editorId: "a", editorError: "Original and replacement are required.", saving: false });
    expect(mock.callsOf("vocabulary_upsert")).toEqual([]);
  });

  it("saves the trimmed pair once, closes the editor and marks the row for a while", async () => {
    const held = mock.hold("vocabulary_upsert");
    rows.openEditor("a", " wrong ");
    rows.setCorrect(" right ");
    const saving = rows.save("a");
    await rows.save("a");
    expect(rows.getState().saving).toBe(true);
    await flush();
    held.resolveNext(null);
    await saving;
    expect(mock.callsOf("vocabulary_upsert")).toEqual([{ input: { original: "wrong", replacement: "right" } }]);
    expect(rows.getState()).toMatchObject({ editorId: null, misheard: "", correct: "", saving: false, savedId: "a" });
    vi.advanceTimersByTime(SAVED_MARK_MS - 1);
    expect(rows.getState().savedId).toBe("a");
    vi.advanceTimersByTime(1);
    expect(rows.getState().savedId).toBeNull();
  });

  it.each([
    ["the core's reason", "Entry already exists", "Entry already exists"],
    ["a fallback when the core gives none", "", "Failed to save dictionary entry."],
  ])("keeps the editor open with %s when the save fails", async (_what, reason, shown) => {
    mock.fail("vocabulary_upsert", reason);
    rows.openEditor("a", "wrong");
    rows.setCorrect("right");
    await rows.save("a");
    expect(rows.getState()).toMatchObject({ editorId: "a", misheard: "wrong", correct: "right", saving: false, editorError: shown, savedId: null });
  });
});

describe("history copy", () => {
  it("copies the text and marks the row; a newer copy keeps its own mark when the older one runs out", async () => {
    await rows.copy(record("a", "hello"));
    expect(writeClipboard).toHaveBeenCalledWith("hello");
    expect(rows.getState().copiedId).toBe("a");
    vi.advanceTimersByTime(COPIED_MARK_MS / 2);
    await rows.copy(record("b"));
    vi.advanceTimersByTime(COPIED_MARK_MS / 2);
    expect(rows.getState().copiedId).toBe("b");
    vi.advanceTimersByTime(COPIED_MARK_MS / 2);
    expect(rows.getState().copiedId).toBeNull();
    expect(notify).not.toHaveBeenCalled();
  });

  it.each([
    ["its reason", new Error("Write permission denied"), "Failed to copy text: Write permission denied"],
    ["a fallback without one", new Error(""), "Failed to copy text: Clipboard unavailable"],
  ])("says so with %s when the clipboard refuses, and marks nothing", async (_what, error, text) => {
    writeClipboard.mockRejectedValueOnce(error);
    await rows.copy(record("a"));
    await flush();
    expect(notify).toHaveBeenCalledWith("error", text);
    expect(rows.getState().copiedId).toBeNull();
  });

  it("drops its pending marks when the list goes away", async () => {
    await rows.copy(record("a"));
    rows.dispose();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("history delete", () => {
  // Each case: the row a press went down on (none: no press seen), the row whose button got the click,
  // the click's count, and the row deleted.
  it.each([
    ["a click on the pressed row", "a", "a", 1, "a"],
    ["the second click of a double-click, on the row that slid into the deleted one's place", "b", "b", 2, null],
    ["the third click of a triple-click", "b", "b", 3, null],
    ["a click released on another row's button", "a", "b", 1, "a"],
    ["a click without a press seen", null, "b", 1, "b"],
    ["the keyboard, after a press elsewhere", "a", "b", 0, "b"],
  ])("%s", (_what, pressed, clicked, clicks, deleted) => {
    if (pressed) rows.pressDelete(pressed);
    expect(rows.deleteTarget(clicked, clicks)).toBe(deleted);
  });

  it("takes each press once", () => {
    rows.pressDelete("a");
    expect(rows.deleteTarget("a", 1)).toBe("a");
    expect(rows.deleteTarget("b", 1)).toBe("b");
  });
});
