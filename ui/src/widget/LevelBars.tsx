import { useEffect, useRef, useState } from "react";
import { listen } from "@/platform";
import { joinClasses } from "@/lib/joinClasses";
import { BAR_COUNT, REST_LEVEL, barShape, isLevelList } from "./levels";

/**
 * Seven bars driven by `audio-levels`: at most one redraw per display frame, transforms only. Once
 * `audio-input-lost` says the microphone went away, they lie flat in the warning colour for the rest of
 * the recording: levels that still arrive come from what was recorded before, not from the room.
 */
export function LevelBars({ compact }: { compact: boolean }) {
  const bars = useRef<(HTMLSpanElement | null)[]>([]);
  const [lost, setLost] = useState(false);

  useEffect(() => {
    let pending: number[] | null = null;
    let applied: number[] = Array(BAR_COUNT).fill(REST_LEVEL);
    let frame: number | null = null;
    let alive = true;
    let inputLost = false;
    const stops: (() => void)[] = [];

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

    const follow = (event: "audio-levels" | "audio-input-lost", handler: (payload: unknown) => void) =>
      listen(event, handler)
        .then((u) => (alive ? stops.push(u) : u()))
        .catch(() => undefined);

    void follow("audio-levels", (payload) => {
      if (inputLost) return;
      const levels = (payload as { levels?: unknown } | null)?.levels;
      if (!isLevelList(levels)) return;
      pending = levels.slice();
      if (frame === null) frame = requestAnimationFrame(onFrame);
    });
    void follow("audio-input-lost", () => {
      if (inputLost) return;
      inputLost = true;
      pending = null;
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
      applied = Array(BAR_COUNT).fill(0);
      paint(applied);
      setLost(true);
    });

    return () => {
      alive = false;
      if (frame !== null) cancelAnimationFrame(frame);
      stops.forEach((u) => u());
      paint(Array(BAR_COUNT).fill(REST_LEVEL));
    };
  }, [compact]);

  return (
    <div
      className={joinClasses("bars", !compact && "bars-large", lost && "bars-lost")}
      aria-hidden
      data-testid="level-bars"
      data-lost={lost ? "true" : undefined}
    >
      {Array.from({ length: BAR_COUNT }, (_, i) => (
        <span key={i} className="bar" ref={(el) => void (bars.current[i] = el)} />
      ))}
    </div>
  );
}
