// Whether a dialog is open (and what it is about), held outside the view that opens it. Only the
// dialog subscribes: opening it renders the dialog alone, not the page or card under it, which on a
// loaded machine painting on the CPU is the difference between a dialog at once and one after a second.
import { useSyncExternalStore } from "react";

export interface DialogSlot<T> {
  /** Opens the dialog about `value`. */
  readonly open: (value: T) => void;
  readonly close: () => void;
  readonly get: () => T | null;
  readonly subscribe: (listener: () => void) => () => void;
}

export function createDialogSlot<T = true>(): DialogSlot<T> {
  let value: T | null = null;
  const listeners = new Set<() => void>();
  const set = (next: T | null) => {
    if (Object.is(next, value)) return;
    value = next;
    for (const listener of [...listeners]) listener();
  };
  return {
    open: (next) => set(next),
    close: () => set(null),
    get: () => value,
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** What the slot's dialog is about, or null while it is closed. */
export function useDialogSlot<T>(slot: DialogSlot<T>): T | null {
  return useSyncExternalStore(slot.subscribe, slot.get);
}
