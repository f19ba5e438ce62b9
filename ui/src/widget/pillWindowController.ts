// The pill window's own commands: moving it (with a guard against a drag the native side never
// ends), fitting the window to the content, showing the dashboard, coming forward for a notice
// and hiding while idle. The view measures; this holds the command sequences.
import { currentWindow, invoke as platformInvoke, isWindowsUserAgent, type Invoke } from "@/platform";
import { reportError, reportMessage } from "@/telemetry";
import type { DragController } from "./DragController";

/** How long a drag may last before it is taken as stuck and ended from here. */
export const DRAG_GUARD_MS = 4_000;

export interface PillWindowDeps {
  invoke: Invoke;
  startDragging(): Promise<void>;
  hideWindow(): Promise<void>;
  isWindows(): boolean;
  reportError(err: unknown, source: string): void;
  reportStuckDrag(windows: boolean): void;
}

export const defaultPillWindowDeps = (): PillWindowDeps => ({
  invoke: platformInvoke,
  startDragging: currentWindow.startDragging,
  hideWindow: currentWindow.hide,
  isWindows: isWindowsUserAgent,
  reportError: (err, source) => void reportError(err, { category: "ui", tags: { "ui.failure_source": source } }),
  reportStuckDrag: (windows) =>
    void reportMessage("widget.drag_state_stuck", {
      category: "ui",
      level: "warning",
      tags: { "platform.is_windows": windows ? "true" : "false" },
      extras: { stuckMs: DRAG_GUARD_MS },
    }),
});

export interface WindowSize {
  width: number;
  height: number;
  bottomInset: number;
}

/**
 * The window's size for `content` with `margin` around it; with `pill` (the pill inside a taller
 * stack), how far the stack reaches below the pill's bottom edge.
 */
export function measureContent(content: HTMLElement, pill: HTMLElement | null, margin: number): WindowSize {
  const width = Math.max(1, content.offsetWidth + margin);
  const height = Math.max(1, content.offsetHeight + margin);
  const bottomInset = pill ? Math.max(0, content.getBoundingClientRect().bottom - pill.getBoundingClientRect().bottom) : 0;
  return { width, height, bottomInset };
}

export class PillWindowController {
  private resizing = false;
  private resizeAgain = false;
  private sizeFailureReported = false;
  private measure: () => WindowSize = () => ({ width: 1, height: 1, bottomInset: 0 });

  constructor(private readonly deps: PillWindowDeps = defaultPillWindowDeps()) {}

  /**
   * A native move of the window. The native side is told a drag runs, so it keeps the window
   * where the pointer takes it; the place is saved when the drag ends.
   */
  drag(drag: DragController): void {
    const windows = this.deps.isWindows();
    const dragging = (value: boolean) => this.deps.invoke("set_widget_dragging", { dragging: value }).catch(() => undefined);
    const guard = setTimeout(() => {
      if (!drag.isDragging()) return;
      this.deps.reportStuckDrag(windows);
      drag.cancelActiveDrag();
      void dragging(false);
    }, DRAG_GUARD_MS);
    void dragging(true);
    this.deps
      .startDragging()
      .then(
        () =>
          this.deps.invoke("save_widget_position").catch((err) => {
            console.error("Failed to save widget position:", err);
            this.deps.reportError(err, "save_widget_position");
          }),
        (err) => {
          console.error("Failed to start dragging:", err);
          this.deps.reportError(err, "startDragging");
        },
      )
      .finally(() => {
        clearTimeout(guard);
        drag.finishNativeDrag();
        void dragging(false);
      });
  }

  /**
   * Fits the window to the content. One resize at a time: a change that comes while one runs is
   * measured again once it is done (by the newest measure given), so the last size always wins.
   * The first failure is reported.
   */
  async fitToContent(measure: () => WindowSize): Promise<void> {
    this.measure = measure;
    if (this.resizing) {
      this.resizeAgain = true;
      return;
    }
    this.resizing = true;
    try {
      do {
        this.resizeAgain = false;
        await this.deps.invoke("resize_widget_to_content", this.measure());
      } while (this.resizeAgain);
    } catch (err) {
      console.error("Failed to sync widget window size:", err);
      if (!this.sizeFailureReported) {
        this.sizeFailureReported = true;
        this.deps.reportError(err, "resize_widget_to_content");
      }
    } finally {
      this.resizing = false;
    }
  }

  /** The room around the content the window keeps for the pill's shadow. */
  contentMargin(): number {
    return this.deps.isWindows() ? 8 : 32;
  }

  showDashboard(): void {
    this.deps.invoke("show_dashboard").catch((err) => console.error("Failed to show dashboard:", err));
  }

  /** Brings the pill forward so that a notice is seen. */
  revealForNotice(): void {
    this.deps.invoke("reveal_widget_for_notification").catch((err) => console.error("Failed to reveal widget for notification:", err));
  }

  /** Hides the pill while nothing shows on it, when the user asked for that. */
  hideWhenIdle(): void {
    this.deps.hideWindow().catch((err) => console.error("Failed to auto-hide idle widget:", err));
  }
}
