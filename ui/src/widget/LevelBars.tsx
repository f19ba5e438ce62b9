import { useEffect, useRef } from "react";
import { listen } from "@/platform";
import { clsx as cn } from "clsx";
import { BAR_COUNT, REST_LEVEL, barShape, isLevelList } from "./levels";

/** Seven bars driven by `audio-levels`: at most one redraw per display frame, transforms only. */
export function LevelBars({ compact }: { compact: boolean }) {
  const bars = useRef<(HTMLSpanElement | null)[]>([]);

  useEffect(() => {
    let pending: number[] | null = null;
    let applied: number[] = Array(BAR_COUNT).fill(REST_LEVEL);
    let frame: number | null = null;
    let alive = true;
    let stop: (() => void) | null = null;

    const paint = (values: number[]) => {
      values.forEach((v, i) => {
        const el = bars.current[i];
        if (!el) return;
        const { scale, opacity } = barShape(i, v, compact);
        el.style.transform = `scaleY(${scale})`;
        el.style.opacity = String(opacity);
      });
    };
    paint(applied);

    const onFrame = () => {
      frame = null;
      const next = pending;
      pending = null;
      if (!next || next.every((v, i) => v === applied[i])) return;
      applied = next;
      paint(next);
    };

    listen("audio-levels", (payload) => {
      const levels = (payload as { levels?: unknown } | null)?.levels;
      if (!isLevelList(levels)) return;
      pending = levels.slice();
      if (frame === null) frame = requestAnimationFrame(onFrame);
    })
      .then((u) => (alive ? (stop = u) : u()))
      .catch(() => undefined);

    return () => {
      alive = false;
      if (frame !== null) cancelAnimationFrame(frame);
      stop?.();
      paint(Array(BAR_COUNT).fill(REST_LEVEL));
    };
  }, [compact]);

  return (
    <div className={cn("bars", !compact && "bars-large")} aria-hidden data-testid="level-bars">
      {Array.from({ length: BAR_COUNT }, (_, i) => (
        <span key={i} className="bar" ref={(el) => void (bars.current[i] = el)} />
      ))}
    </div>
  );
}
