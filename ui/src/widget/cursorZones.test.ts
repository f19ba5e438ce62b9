import { beforeEach, describe, expect, it, vi } from "vitest";
import { flush } from "@/test/setup";
import { MockBridge } from "@/platform/mock";
import type { CursorZone } from "@/platform";
import { CursorZoneReporter, zoneOf } from "./cursorZones";

let mock: MockBridge;
let frames: (() => void)[];
let zones: CursorZone[];
let reporter: CursorZoneReporter;

const pill: CursorZone = { x: 16, y: 16, width: 96, height: 28 };
const toast: CursorZone = { x: 10, y: 0, width: 120, height: 12 };

function runFrames() {
  const due = frames;
  frames = [];
  due.forEach((run) => run());
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  mock = new MockBridge();
  frames = [];
  zones = [pill];
  reporter = new CursorZoneReporter(
    {
      invoke: mock.invoker(),
      requestFrame: (run) => frames.push(run),
      cancelFrame: (handle) => frames.splice(handle - 1, 1),
    },
    () => zones,
  );
});

describe("cursor zone reports", () => {
  it("measures once per frame, reports only what changed, and gives the window back when disposed", async () => {
    reporter.schedule();
    reporter.schedule();
    expect(frames).toHaveLength(1);
    runFrames();
    reporter.schedule();
    runFrames();
    zones = [toast, pill];
    reporter.schedule();
    runFrames();
    reporter.dispose();
    reporter.schedule();
    expect(frames).toHaveLength(0);
    await flush();
    expect(mock.callsOf("set_widget_cursor_zones")).toEqual([{ zones: [pill] }, { zones: [toast, pill] }, { zones: [] }]);
  });

  it("reports the same zones again after a failed report", async () => {
    mock.fail("set_widget_cursor_zones", "bridge gone");
    reporter.schedule();
    runFrames();
    await flush();
    mock.answer("set_widget_cursor_zones", null);
    reporter.schedule();
    runFrames();
    await flush();
    expect(mock.callsOf("set_widget_cursor_zones")).toEqual([{ zones: [pill] }, { zones: [pill] }]);
    expect(console.error).toHaveBeenCalledWith("Failed to report cursor zones:", "bridge gone");
  });

  it("sends nothing when disposed before its first report", async () => {
    reporter.schedule();
    reporter.dispose();
    expect(frames).toHaveLength(0);
    await flush();
    expect(mock.callsOf("set_widget_cursor_zones")).toEqual([]);
  });
});

describe("zoneOf", () => {
  it("takes the element's box, widened on every side, and skips one that takes no room", () => {
    const el = document.createElement("div");
    el.getBoundingClientRect = () => ({ left: 16, top: 20, width: 96, height: 28 }) as DOMRect;
    expect(zoneOf(el)).toEqual({ x: 16, y: 20, width: 96, height: 28 });
    expect(zoneOf(el, 8)).toEqual({ x: 8, y: 12, width: 112, height: 44 });
    el.getBoundingClientRect = () => ({ left: 0, top: 0, width: 0, height: 28 }) as DOMRect;
    expect(zoneOf(el)).toBeNull();
    expect(zoneOf(null)).toBeNull();
  });
});
