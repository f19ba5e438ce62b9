// What a dashboard controller is given: the typed command call, event subscription and the
// notification line. Views pass `pageDeps`; tests pass a mock bridge and a recording `notify`.
import { invoke, listen, type Invoke, type Listen } from "@/platform";
import { addNotification, type NotificationType } from "@/stores/notificationStore";

export interface CommandDeps {
  invoke: Invoke;
  listen: Listen;
  notify(type: NotificationType, message: string): void;
}

export const pageDeps: CommandDeps = {
  invoke,
  listen,
  notify: (type, message) => void addNotification(type, message),
};
