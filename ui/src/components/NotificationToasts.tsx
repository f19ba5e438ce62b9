import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { AlertCircle, AlertTriangle, CheckCircle2, Info, X } from "lucide-react";
import { cn } from "@/lib/utils";
import { toneClasses, type Tone } from "@/components/ui/tones";
import { useNotifications, type Notification, type NotificationType } from "@/stores/notificationStore";

const typeTone: Record<NotificationType, Tone> = { success: "success", error: "danger", info: "info", warning: "warning" };
const typeIcon: Record<NotificationType, typeof Info> = { success: CheckCircle2, error: AlertCircle, info: Info, warning: AlertTriangle };

function Toast({ notification, onDismiss }: { notification: Notification; onDismiss: () => void }) {
  const [entered, setEntered] = useState(false);
  useEffect(() => {
    const t = setTimeout(() => setEntered(true), 10);
    return () => clearTimeout(t);
  }, []);
  const Icon = typeIcon[notification.type];
  // The tone's tint lies over an opaque card: over the page alone it let the text behind show through,
  // which a backdrop blur only turned into a smudge (and cost a blur of the page on every frame).
  return (
    <div
      data-testid="toast"
      data-type={notification.type}
      className={cn(
        "rounded-lg bg-popover shadow-lg transition-all duration-300 ease-out",
        entered ? "translate-y-0 opacity-100" : "translate-y-2 opacity-0",
      )}
    >
      <div className={cn("flex items-start gap-2 rounded-lg border p-3", toneClasses[typeTone[notification.type]])}>
        <Icon className="mt-0.5 size-4 shrink-0" />
        <span className="min-w-0 flex-1 break-words text-body text-foreground">{notification.message}</span>
        <button type="button" aria-label="Dismiss" onClick={onDismiss} className="pointer-events-auto cursor-pointer opacity-70 hover:opacity-100">
          <X className="size-3.5" />
        </button>
      </div>
    </div>
  );
}

/** How long a press counts as the one that raised a toast. */
const PRESS_MEMORY_MS = 10_000;
/** What a user may press or type into. */
const CONTROL = "button, a[href], input, select, textarea, [role=button], [role=switch], [role=radio], [role=checkbox], [role=tab], [role=slider], [contenteditable=true]";
/** The column's distances from the window's edges: 16 px from the bottom, or below the 32 px title bar. */
const BOTTOM_GAP = 16;
const TOP_GAP = 48;

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

function overlaps(a: Box, b: Box): boolean {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

/** Whether `box` lies over a control of the page that is not one of the toasts' own. */
function coversAControl(box: Box, column: Element): boolean {
  for (const control of document.querySelectorAll(CONTROL)) {
    if (column.contains(control)) continue;
    const r = control.getBoundingClientRect();
    if (r.width > 0 && r.height > 0 && overlaps(box, r)) return true;
  }
  return false;
}

/**
 * The control the user pressed last (or, without a recent press, the focused one): when the toasts
 * cannot keep clear of every control, they at least keep clear of the one that raised them, as they
 * did not over "Sign Out" or the widget's style buttons at the bottom of the page.
 */
function useLastControl(): () => Element | null {
  const pressed = useRef<{ control: Element; at: number } | null>(null);
  useEffect(() => {
    const onPress = (e: PointerEvent) => {
      const target = e.target instanceof Element ? e.target : null;
      const control = target?.closest(CONTROL) ?? target;
      pressed.current = control ? { control, at: Date.now() } : null;
    };
    window.addEventListener("pointerdown", onPress, true);
    return () => window.removeEventListener("pointerdown", onPress, true);
  }, []);
  return useCallback(() => {
    const p = pressed.current;
    if (p && p.control.isConnected && Date.now() - p.at < PRESS_MEMORY_MS) return p.control;
    const focused = document.activeElement;
    return focused && focused !== document.body ? focused : null;
  }, []);
}

/**
 * Where the column goes: at the bottom as a rule; below the title bar when the bottom would lie over
 * a control ("Recording sounds off" sat on the "Pause other audio" switch below the one pressed) and
 * the top would not; when both would, away from the control that raised them.
 */
function placement(column: Element, lastControl: Element | null): "top" | "bottom" {
  const now = column.getBoundingClientRect();
  const height = now.height;
  const at = (top: number): Box => ({ left: now.left, right: now.right, top, bottom: top + height });
  const bottom = at(window.innerHeight - BOTTOM_GAP - height);
  const top = at(TOP_GAP);
  if (!coversAControl(bottom, column)) return "bottom";
  if (!coversAControl(top, column)) return "top";
  return lastControl && overlaps(bottom, lastControl.getBoundingClientRect()) ? "top" : "bottom";
}

export function NotificationToasts() {
  const notifications = useNotifications((s) => s.notifications);
  const remove = useNotifications((s) => s.removeNotification);
  const lastControl = useLastControl();
  const column = useRef<HTMLDivElement>(null);
  // Chosen again as toasts come and go; the page may also scroll a control under them meanwhile, which
  // is why only their buttons take the pointer and a click anywhere else on them reaches the page.
  const [atTop, setAtTop] = useState(false);
  const shown = notifications.length > 0;
  useLayoutEffect(() => {
    if (!shown) {
      setAtTop(false);
      return;
    }
    if (column.current) setAtTop(placement(column.current, lastControl()) === "top");
  }, [notifications, shown, lastControl]);
  if (!shown) return null;
  return (
    <div
      ref={column}
      role="status"
      aria-live="polite"
      aria-relevant="additions text"
      data-placement={atTop ? "top" : "bottom"}
      className={cn(
        "pointer-events-none fixed inset-x-4 z-[9999] flex max-h-[calc(100vh-32px)] flex-col gap-2 overflow-y-auto sm:left-auto sm:w-full sm:max-w-[24rem]",
        atTop ? "top-12 max-h-[calc(100vh-64px)]" : "bottom-4",
      )}
    >
      {notifications.map((n) => (
        <Toast key={n.id} notification={n} onDismiss={() => remove(n.id)} />
      ))}
    </div>
  );
}
