// Pointer handling shared by the pill forms: a press becomes a click or a drag.
import type { PointerEvent as ReactPointerEvent } from "react";
import type { DragController } from "./DragController";

export interface PillPointerOptions {
  controller: DragController;
  isLocked(): boolean;
  /** Runs the native drag; called once the press has passed the threshold. */
  drag(): void;
}

function release(e: ReactPointerEvent<HTMLElement>): void {
  try {
    if (e.currentTarget.hasPointerCapture(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
  } catch {
    // ignored
  }
}

export function pillPointerHandlers({ controller, isLocked, drag }: PillPointerOptions) {
  return {
    onPointerDown(e: ReactPointerEvent<HTMLElement>) {
      if (e.button !== 0) return;
      controller.beginPointer({ x: e.clientX, y: e.clientY });
      try {
        e.currentTarget.setPointerCapture(e.pointerId);
      } catch {
        // a capture failure is ignored
      }
    },
    onPointerMove(e: ReactPointerEvent<HTMLElement>) {
      if ((e.buttons & 1) === 0) return;
      if (!controller.shouldStartDrag({ x: e.clientX, y: e.clientY })) return;
      if (isLocked()) {
        controller.cancelActiveDrag();
        release(e);
        return;
      }
      e.preventDefault();
      release(e);
      drag();
    },
    onPointerUp(e: ReactPointerEvent<HTMLElement>) {
      release(e);
      controller.endPointer();
    },
    onPointerLeave(e: ReactPointerEvent<HTMLElement>) {
      if ((e.buttons & 1) !== 0) {
        let captured = false;
        try {
          captured = e.currentTarget.hasPointerCapture(e.pointerId);
        } catch {
          captured = false;
        }
        if (captured) controller.markDragIntent();
        else controller.endPointer({ pointerLeave: true });
      } else {
        release(e);
        controller.endPointer({ pointerLeave: true });
      }
    },
    onPointerCancel(e: ReactPointerEvent<HTMLElement>) {
      release(e);
      controller.cancelActiveDrag();
    },
  };
}
