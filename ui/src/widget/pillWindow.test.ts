import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush } from "@/test/setup";
import { MockBridge } from "@/platform/mock";
import { DragController } from "./DragController";
import { DRAG_GUARD_MS, PillWindowController, type PillWindowDeps } from "./pillWindowController";

let mock: MockBridge;
let deps: PillWindowDeps & {
  reportError: ReturnType<typeof vi.fn<PillWindowDeps["reportError"]>>;
  reportStuckDrag: ReturnType<typeof vi.fn<PillWindowDeps["reportStuckDrag"]>>;
};
let finishDrag: (err?: unknown) => void;
let pill: PillWindowController;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  mock = new MockBridge();
  deps = {
    invoke: mock.invoker(),
    startDragging: () => new Promise<void>((resolve, reject) => (finishDrag = (err) => (err ? reject(err) : resolve()))),
    hideWindow: async () => undefined,
    isWindows: () => false,
    reportError: vi.fn<PillWindowDeps["reportError"]>(),
    reportStuckDrag: vi.fn<PillWindowDeps["reportStuckDrag"]>(),
  };
  pill = new PillWindowController(deps);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function draggingController(): DragController {
  const drag = new DragController();
  drag.beginPointer({ x: 0, y: 0 });
  drag.shouldStartDrag({ x: 10, y: 0 });
  return drag;
}

describe("pill drag", () => {
  it("tells the native side a drag runs, saves the place when it ends, and ends the drag state", async () => {
    const drag = draggingController();
    pill.drag(drag);
    finishDrag();
    await flush();
    expect(mock.callsOf("set_widget_dragging")).toEqual([{ dragging: true }, { dragging: false }]);
    expect(mock.callsOf("save_widget_position")).toHaveLength(1);
    expect(drag.isDragging()).toBe(false);
    vi.advanceTimersByTime(DRAG_GUARD_MS);
    expect(deps.reportStuckDrag).not.toHaveBeenCalled();
  });

  it("saves nothing when the drag could not start, and reports why", async () => {
    pill.drag(draggingController());
    finishDrag(new Error("no pointer grab"));
    await flush();
    expect(mock.callsOf("save_widget_position")).toEqual([]);
    expect(deps.reportError).toHaveBeenCalledWith(expect.any(Error), "startDragging");
  });

  it("ends a drag the native side never ends, once, after the guard time", async () => {
    const drag = draggingController();
    pill.drag(drag);
    vi.advanceTimersByTime(DRAG_GUARD_MS - 1);
    expect(drag.isDragging()).toBe(true);
    vi.advanceTimersByTime(1);
    await flush();
    expect(drag.isDragging()).toBe(false);
    expect(deps.reportStuckDrag).toHaveBeenCalledWith(false);
    expect(mock.callsOf("set_widget_dragging")).toEqual([{ dragging: true }, { dragging: false }]);
  });
});

describe("pill size", () => {
  it("runs one resize at a time and sends the newest size once the running one is done", async () => {
    const held = mock.hold("resize_widget_to_content");
    let width = 100;
    const first = pill.fitToContent(() => ({ width, height: 40, bottomInset: 0 }));
    width = 120;
    void pill.fitToContent(() => ({ width, height: 40, bottomInset: 0 }));
    width = 140;
    void pill.fitToContent(() => ({ width: width, height: 50, bottomInset: 6 }));
    await flush();
    held.resolveNext();
    await flush();
    held.resolveNext();
    await first;
    expect(mock.callsOf("resize_widget_to_content")).toEqual([
      { width: 100, height: 40, bottomInset: 0 },
      { width: 140, height: 50, bottomInset: 6 },
    ]);
  });

  it("reports only the first failure, and keeps resizing after one", async () => {
    mock.fail("resize_widget_to_content", "no window");
    const size = () => ({ width: 1, height: 1, bottomInset: 0 });
    await pill.fitToContent(size);
    await pill.fitToContent(size);
    expect(deps.reportError).toHaveBeenCalledTimes(1);
    expect(mock.callsOf("resize_widget_to_content")).toHaveLength(2);
  });
});
