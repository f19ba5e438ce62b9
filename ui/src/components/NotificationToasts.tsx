import { useEffect, useLayoutEffect, useRef, useState } from "react";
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

/** The column's distance from the window's bottom edge, and the gap it keeps above it. */
const BOTTOM_GAP = 16;
const TOP_GAP = 8;

/**
 * The toasts, in a column at the window's bottom right. The page keeps its controls out of the band
 * the column takes (`toastInset`): the page area ends above it and a dialog moves up out of it, so a
 * toast never lies over a control (it sat over the Settings cards, and over the button of a dialog
 * that raised it). Only their buttons take the pointer; a click anywhere else on them reaches the page.
 */
export function NotificationToasts() {
  const notifications = useNotifications((s) => s.notifications);
  const remove = useNotifications((s) => s.removeNotification);
  const setInset = useNotifications((s) => s.setToastInset);
  const column = useRef<HTMLDivElement>(null);
  const shown = notifications.length > 0;
  // Measured before the column is painted, and again as toasts come and go or wrap anew.
  useLayoutEffect(() => {
    const el = column.current;
    if (!shown || !el) return;
    const measure = () => setInset(Math.ceil(el.getBoundingClientRect().height) + BOTTOM_GAP + TOP_GAP);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => {
      observer.disconnect();
      setInset(0);
    };
  }, [shown, setInset]);
  if (!shown) return null;
  return (
    <div
      ref={column}
      role="status"
      aria-live="polite"
      aria-relevant="additions text"
      className="pointer-events-none fixed inset-x-4 bottom-4 z-[9999] flex max-h-[calc(50vh-32px)] flex-col gap-2 overflow-y-auto sm:left-auto sm:w-full sm:max-w-[24rem]"
    >
      {notifications.map((n) => (
        <Toast key={n.id} notification={n} onDismiss={() => remove(n.id)} />
      ))}
    </div>
  );
}
