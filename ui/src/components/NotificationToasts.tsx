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
        <button type="button" aria-label="Dismiss" onClick={onDismiss} className="cursor-pointer opacity-70 hover:opacity-100">
          <X className="size-3.5" />
        </button>
      </div>
    </div>
  );
}

/** How long a press counts as the one that raised a toast. */
const PRESS_MEMORY_MS = 10_000;

function overlaps(a: DOMRect, b: DOMRect): boolean {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

/**
 * The control the user pressed last (or, without a recent press, the focused one): the toasts it
 * raises must not lie over it for their four seconds, as they did over "Sign Out" or the widget's
 * style buttons at the bottom of the page.
 */
function useLastControl(): () => Element | null {
  const pressed = useRef<{ control: Element; at: number } | null>(null);
  useEffect(() => {
    const onPress = (e: PointerEvent) => {
      const target = e.target instanceof Element ? e.target : null;
      const control = target?.closest("button, a, input, select, textarea, [role=button], [role=switch], [role=radio]") ?? target;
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

export function NotificationToasts() {
  const notifications = useNotifications((s) => s.notifications);
  const remove = useNotifications((s) => s.removeNotification);
  const lastControl = useLastControl();
  const column = useRef<HTMLDivElement>(null);
  // Bottom as a rule; under the title bar while the bottom would cover the control that raised them.
  const [atTop, setAtTop] = useState(false);
  const shown = notifications.length > 0;
  useLayoutEffect(() => {
    if (!shown) {
      setAtTop(false);
      return;
    }
    const control = lastControl();
    if (atTop || !column.current || !control) return;
    if (overlaps(column.current.getBoundingClientRect(), control.getBoundingClientRect())) setAtTop(true);
  }, [notifications, shown, atTop, lastControl]);
  if (!shown) return null;
  return (
    <div
      ref={column}
      role="status"
      aria-live="polite"
      aria-relevant="additions text"
      data-placement={atTop ? "top" : "bottom"}
      className={cn(
        "fixed inset-x-4 z-[9999] flex max-h-[calc(100vh-32px)] flex-col gap-2 overflow-y-auto sm:left-auto sm:w-full sm:max-w-[24rem]",
        atTop ? "top-12 max-h-[calc(100vh-64px)]" : "bottom-4",
      )}
    >
      {notifications.map((n) => (
        <Toast key={n.id} notification={n} onDismiss={() => remove(n.id)} />
      ))}
    </div>
  );
}
