// The dashboard window's own title bar (the window has no native frame): a drag region with the
// product name and, on Windows and Linux, the minimise, maximise and close buttons. Every
// full-window screen of the dashboard window shows it, so the window can always be moved,
// minimised and closed.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Minus, Square, X } from "lucide-react";
import { Logo } from "@/components/ui/logo";
import { appInfo, currentWindow, platformKind } from "@/platform";
import { cn } from "@/lib/utils";

/** Height of the bar in pixels; overlays over a screen leave this band free. */
export const TITLE_BAR_HEIGHT = 32;

/**
 * Whether the window buttons show their hover look. A press of Close or Minimize takes the window
 * away under the pointer, and the page never hears that the pointer left: shown again, it drew the
 * Close button red wherever the pointer was. The look stays off until the pointer really moves over
 * the page once the window is back (it gained the focus or became visible). The engine also sends
 * moves of its own at the last place it knew, the pressed button; those do not count.
 *
 * `windowLeaving` resolves once the look without hover has been painted: a window shown again starts
 * from the last frame painted before it went away, and a frame asked for while it was going away was
 * never shown (on a busy machine the button came back red and stayed so until something repainted it).
 */
function useWindowButtonHover(): { hover: boolean; windowLeaving(e: React.MouseEvent): Promise<void> } {
  const [hover, setHover] = useState(true);
  const state = useRef<"here" | "away" | "back">("here");
  const pressedAt = useRef<{ x: number; y: number } | null>(null);
  useEffect(() => {
    const back = () => {
      if (state.current === "away") state.current = "back";
    };
    const onVisibility = () => document.visibilityState === "visible" && back();
    const onMove = (e: PointerEvent) => {
      if (state.current !== "back") return;
      const at = pressedAt.current;
      if (at && e.clientX === at.x && e.clientY === at.y) return;
      state.current = "here";
      setHover(true);
    };
    let stopFocus: (() => void) | null = null;
    let ended = false;
    currentWindow
      .onFocusChanged((focused) => focused && back())
      .then((u) => (ended ? u() : (stopFocus = u)))
      .catch(() => undefined);
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("pointermove", onMove, true);
    return () => {
      ended = true;
      stopFocus?.();
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("pointermove", onMove, true);
    };
  }, []);
  const windowLeaving = (e: React.MouseEvent) => {
    state.current = "away";
    pressedAt.current = { x: e.clientX, y: e.clientY };
    setHover(false);
    return framePainted();
  };
  return { hover, windowLeaving };
}

/**
 * Resolves once the page has painted what it shows now: the second animation frame from here comes
 * after the paint of the first. A page that paints no frames (hidden) resolves after a short wait.
 */
function framePainted(): Promise<void> {
  return new Promise((resolve) => {
    const fallback = setTimeout(resolve, 250);
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(fallback);
        resolve();
      }),
    );
  });
}

/**
 * `themed` follows the colour theme (the pages, model setup); `frame` is the light-on-dark bar of
 * the sign-in screens, which keep their own look whatever the theme.
 */
export function WindowTitleBar({ leading, variant = "themed" }: { leading?: ReactNode; variant?: "themed" | "frame" }) {
  const [version, setVersion] = useState("2.8.4");
  useEffect(() => {
    appInfo.version().then(setVersion).catch(() => undefined);
  }, []);
  const mac = platformKind() === "mac";
  const frame = variant === "frame";
  const drag = (e: React.PointerEvent) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest("button")) return;
    currentWindow.startDragging().catch((err) => console.error("Failed to start dragging:", err));
  };
  const stop = (e: React.PointerEvent) => e.stopPropagation();
  const { hover, windowLeaving } = useWindowButtonHover();
  // The buttons reach the window's top edge, where a ring outside them would be cut off: theirs lies inside.
  const control = cn(
    "flex h-full w-12 cursor-pointer items-center justify-center focus-visible:-outline-offset-2",
    frame ? "text-white/70" : "",
    hover && (frame ? "hover:bg-white/10 hover:text-white" : "hover:bg-accent hover:text-accent-foreground"),
  );
  return (
    <div
      data-drag-region
      data-title-bar
      className={cn(
        "relative z-[2] flex shrink-0 select-none items-center border-b",
        frame ? "border-white/[0.08] bg-black/20 text-white/80" : "bg-card/60",
      )}
      style={{ height: TITLE_BAR_HEIGHT, paddingLeft: mac ? 76 : 8 }}
      onPointerDown={drag}
      onDoubleClick={(e) => {
        if (!(e.target as HTMLElement).closest("button")) currentWindow.toggleMaximize().catch(() => undefined);
      }}
      data-testid="title-bar"
    >
      {leading && <div onPointerDown={stop}>{leading}</div>}
      <div data-drag-region className="pointer-events-none flex items-center gap-2 text-body font-semibold" title={`Zandrel v${version}`}>
        <Logo size={16} /> Zandrel
      </div>
      <div data-drag-region className="h-full flex-1" />
      {!mac && (
        <div className="flex h-full">
          <button
            type="button"
            aria-label="Minimize"
            onPointerDown={stop}
            className={control}
            onClick={(e) => {
              void windowLeaving(e).then(() => currentWindow.minimize().catch(() => undefined));
            }}
          >
            <Minus className="size-3.5" />
          </button>
          <button type="button" aria-label="Maximize" onPointerDown={stop} className={control} onClick={() => void currentWindow.toggleMaximize().catch(() => undefined)}>
            <Square className="size-3" />
          </button>
          <button
            type="button"
            aria-label="Close"
            onPointerDown={stop}
            className={cn(control, hover && "hover:bg-destructive hover:text-destructive-foreground")}
            onClick={(e) => {
              void windowLeaving(e).then(() => currentWindow.close().catch(() => undefined));
            }}
          >
            <X className="size-3.5" />
          </button>
        </div>
      )}
    </div>
  );
}
