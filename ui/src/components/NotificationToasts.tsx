import { useEffect, useState } from "react";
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

export function NotificationToasts() {
  const notifications = useNotifications((s) => s.notifications);
  const remove = useNotifications((s) => s.removeNotification);
  if (notifications.length === 0) return null;
  return (
    <div
      role="status"
      aria-live="polite"
      aria-relevant="additions text"
      className="fixed inset-x-4 bottom-4 z-[9999] flex max-h-[calc(100vh-32px)] flex-col gap-2 overflow-y-auto sm:left-auto sm:w-full sm:max-w-[24rem]"
    >
      {notifications.map((n) => (
        <Toast key={n.id} notification={n} onDismiss={() => remove(n.id)} />
      ))}
    </div>
  );
}
