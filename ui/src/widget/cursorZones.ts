// Where the pill's page takes the pointer. The pill's window is larger than what it draws (room for
// the shadow, the toast and the quick actions), and the native side lets a click anywhere else in it
// through to the window below: the page reports the drawn pieces as cursor zones whenever they move,
// grow or shrink. The quick-action buttons come first while their toolbar shows (the native side's
// zone numbers 0 and 1).
import { useEffect, useRef, type RefObject } from "react";
import { invoke as platformInvoke, type CursorZone, type Invoke } from "@/platform";
import { useLatest } from "@/lib/useController";

/** The element's box in the page, widened by `grow` on every side; none when it takes no room. */
export function zoneOf(el: Element | null | undefined, grow = 0): CursorZone | null {
  if (!el) return null;
  const r = el.getBoundingClientRect();
  if (r.width <= 0 || r.height <= 0) return null;
  return { x: r.left - grow, y: r.top - grow, width: r.width + 2 * grow, height: r.height + 2 * grow };
}

export interface CursorZoneDeps {
  invoke: Invoke;
  requestFrame(run: () => void): number;
  cancelFrame(handle: number): void;
}

export const defaultCursorZoneDeps = (): CursorZoneDeps => ({
  invoke: platformInvoke,
  requestFrame: (run) => requestAnimationFrame(run),
  cancelFrame: (handle) => cancelAnimationFrame(handle),
});

/**
 * Measures in the next display frame after a change (one frame booked at a time) and reports the
 * zones when they differ from the last report. Disposed, it reports an empty list: the window takes
 * the pointer everywhere again.
 */
export class CursorZoneReporter {
  private frame: number | null = null;
  private last: string | null = null;
  private disposed = false;

  constructor(
    private readonly deps: CursorZoneDeps,
    private readonly measure: () => CursorZone[],
  ) {}

  schedule(): void {
    if (this.disposed || this.frame !== null) return;
    this.frame = this.deps.requestFrame(() => {
      this.frame = null;
      this.report();
    });
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    if (this.frame !== null) this.deps.cancelFrame(this.frame);
    this.frame = null;
    if (this.last !== null) this.send([]);
  }

  private report(): void {
    const zones = this.measure();
    const key = JSON.stringify(zones);
    if (key === this.last) return;
    this.last = key;
    this.send(zones);
  }

  private send(zones: CursorZone[]): void {
    this.deps.invoke("set_widget_cursor_zones", { zones }).catch((err) => {
      console.error("Failed to report cursor zones:", err);
      // The next change reports again, whatever it measures.
      this.last = null;
    });
  }
}

/**
 * Keeps the native side told where the view takes the pointer: measured with `measure` after every
 * render whose `key` changed, every size change of the `watched` elements (looked up again with each
 * new key, as the view may have swapped them), every window resize and every finished transition
 * (pieces that slide or scale into place keep their size).
 */
export function useCursorZones(
  measure: () => CursorZone[],
  watched: RefObject<Element | null>[],
  key: string,
  deps: CursorZoneDeps = defaultCursorZoneDeps(),
): void {
  const latest = useLatest(measure);
  const live = useRef<{ reporter: CursorZoneReporter; observer: ResizeObserver } | null>(null);

  useEffect(() => {
    const reporter = new CursorZoneReporter(deps, () => latest.current());
    const schedule = () => reporter.schedule();
    const observer = new ResizeObserver(schedule);
    live.current = { reporter, observer };
    window.addEventListener("resize", schedule);
    document.addEventListener("transitionend", schedule);
    return () => {
      live.current = null;
      observer.disconnect();
      window.removeEventListener("resize", schedule);
      document.removeEventListener("transitionend", schedule);
      reporter.dispose();
    };
    // One reporter for the view's life: `deps` is read once, like `latest`.
  }, []);

  useEffect(() => {
    if (!live.current) return;
    const { reporter, observer } = live.current;
    observer.disconnect();
    for (const ref of watched) if (ref.current) observer.observe(ref.current);
    reporter.schedule();
  }, [key]);
}
