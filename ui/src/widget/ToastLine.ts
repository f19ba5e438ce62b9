// Which notification the pill shows above itself, and for how long.
import type { Notification } from "@/stores/notificationStore";
import { toastDurationMs } from "./notices";

export interface NotificationSource {
  getState(): { notifications: readonly Notification[] };
  subscribe(listener: (state: { notifications: readonly Notification[] }) => void): () => void;
}

export class ToastLine {
  shown: Notification | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private listeners = new Set<() => void>();
  private readonly remove: (id: string) => void;
  private readonly onTakeUp: () => void;

  constructor(remove: (id: string) => void, onTakeUp: () => void) {
    this.remove = remove;
    this.onTakeUp = onTakeUp;
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getShown = () => this.shown;

  private emit(): void {
    for (const l of [...this.listeners]) l();
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** Follows the notification store: its newest entry is the one shown. */
  sync(notifications: readonly Notification[]): void {
    const newest = notifications[notifications.length - 1];
    if (!newest) {
      if (this.shown) {
        this.clearTimer();
        this.shown = null;
        this.emit();
      }
      return;
    }
    if (this.shown?.id === newest.id) return;
    this.clearTimer();
    this.shown = newest;
    const id = newest.id;
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.shown?.id === id) {
        this.shown = null;
        this.emit();
      }
      this.remove(id);
    }, toastDurationMs(newest.duration));
    this.emit();
    this.onTakeUp();
  }

  /** A click on the toast hides it at once and removes its entry. */
  dismiss(): void {
    const current = this.shown;
    if (!current) return;
    this.clearTimer();
    this.shown = null;
    this.emit();
    this.remove(current.id);
  }

  /** Shows the store's notifications as they come; the returned call stops and clears the line. */
  follow(store: NotificationSource): () => void {
    this.sync(store.getState().notifications);
    const unsubscribe = store.subscribe((s) => this.sync(s.notifications));
    return () => {
      unsubscribe();
      this.dispose();
    };
  }

  dispose(): void {
    this.clearTimer();
    this.listeners.clear();
  }
}
