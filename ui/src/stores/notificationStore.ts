// Transient notifications every view uses to report the outcome of an action.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

export type NotificationType = "success" | "error" | "info" | "warning";

export interface Notification {
  id: string;
  type: NotificationType;
  message: string;
  duration: number;
}

interface NotificationState {
  notifications: Notification[];
  /**
   * The band the shown toasts take at the bottom of the window, in pixels: their column and the gaps
   * around it (0 with none). The page area and the dialogs keep out of it, so no toast covers a control.
   */
  toastInset: number;
  addNotification(type: NotificationType, message: string, duration?: number): string;
  removeNotification(id: string): void;
  setToastInset(px: number): void;
}

const MAX_NOTIFICATIONS = 50;
let counter = 0;

export const notificationStore = createStore<NotificationState>()((set) => ({
  notifications: [],
  toastInset: 0,
  addNotification(type, message, duration = 4000) {
    counter += 1;
    const id = `notif-${counter}-${Date.now()}`;
    set((s) => ({ notifications: [...s.notifications, { id, type, message, duration }].slice(-MAX_NOTIFICATIONS) }));
    if (duration > 0) {
      setTimeout(() => notificationStore.getState().removeNotification(id), duration);
    }
    return id;
  },
  removeNotification(id) {
    set((s) => {
      const next = s.notifications.filter((n) => n.id !== id);
      return next.length === s.notifications.length ? s : { notifications: next };
    });
  },
  setToastInset(px) {
    set((s) => (s.toastInset === px ? s : { toastInset: px }));
  },
}));

export function useNotifications<T>(selector: (s: NotificationState) => T): T {
  return useStore(notificationStore, selector);
}

export const addNotification: NotificationState["addNotification"] = (...args) =>
  notificationStore.getState().addNotification(...args);
export const removeNotification: NotificationState["removeNotification"] = (id) =>
  notificationStore.getState().removeNotification(id);
