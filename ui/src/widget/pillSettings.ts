// Page-wide mirrors of widget settings that both the pill and the settings page edit (their hooks are
// in settingStores.ts). A change counter drops every answer that a newer change (local or by event)
// overtook. Free of React: the pill's first frame reads its style before the views' modules are in.
import { invoke, listen, type PillStyle } from "@/platform";

export const PILL_STYLES: readonly PillStyle[] = ["logo-and-text", "logo-only", "logo-only-monochrome"];

export function isPillStyle(value: unknown): value is PillStyle {
  return typeof value === "string" && (PILL_STYLES as readonly string[]).includes(value);
}

interface SettingDefinition<T> {
  initial: T;
  accept(value: unknown): value is T;
  read(): Promise<unknown>;
  write(value: T): Promise<unknown>;
  event: "pill-style-changed" | "lock-position-changed";
  /** Whether the write's answer carries the stored value. */
  answerIsValue: boolean;
  readFailure: string;
}

export interface SettingStore<T> {
  subscribe(listener: () => void): () => void;
  get(): T;
  set(value: T): Promise<void>;
  /** Starts the store's read without a subscriber, so its value is in when the first one comes; resolves
   * once that read has been answered (or has failed). */
  prime(): Promise<void>;
  /** Restores the first state (tests: a fresh page). */
  reset(): void;
}

function createSettingStore<T>(setting: SettingDefinition<T>): SettingStore<T> {
  let value = setting.initial;
  let counter = 0;
  let started: Promise<void> | null = null;
  const listeners = new Set<() => void>();

  const take = (next: T) => {
    if (Object.is(next, value)) return;
    value = next;
    for (const l of [...listeners]) l();
  };

  const start = (): Promise<void> => {
    if (started) return started;
    const c = counter;
    started = setting
      .read()
      .then((answer) => {
        if (counter === c && setting.accept(answer)) take(answer);
      })
      .catch((err) => console.error(setting.readFailure, err));
    void listen(setting.event, (payload) => {
      if (!setting.accept(payload)) return;
      counter += 1;
      take(payload);
    }).catch(() => undefined);
    return started;
  };

  return {
    subscribe(listener) {
      listeners.add(listener);
      void start();
      return () => listeners.delete(listener);
    },
    get: () => value,
    prime: start,
    async set(next) {
      counter += 1;
      const r = counter;
      take(next);
      try {
        const answer = await setting.write(next);
        if (setting.answerIsValue && counter === r && setting.accept(answer)) take(answer);
      } catch (err) {
        if (counter === r) {
          try {
            const stored = await setting.read();
            if (counter === r && setting.accept(stored)) take(stored);
          } catch (readErr) {
            console.error(setting.readFailure, readErr);
          }
        }
        throw err;
      }
    },
    reset() {
      value = setting.initial;
      counter = 0;
      started = null;
      listeners.clear();
    },
  };
}

export const pillStyleStore = createSettingStore<PillStyle>({
  initial: "logo-and-text",
  accept: isPillStyle,
  read: () => invoke("get_pill_style"),
  write: (style) => invoke("set_pill_style", { style }),
  event: "pill-style-changed",
  answerIsValue: true,
  readFailure: "Failed to read pill style:",
});

const isBoolean = (v: unknown): v is boolean => typeof v === "boolean";

export const lockPositionStore = createSettingStore<boolean>({
  initial: false,
  accept: isBoolean,
  read: () => invoke("get_lock_position"),
  write: (enabled) => invoke("set_lock_position", { enabled }),
  event: "lock-position-changed",
  answerIsValue: false,
  readFailure: "Failed to read lock position:",
});

/** The pill's stored look and lock, asked for as its page starts. */
export function primePillSettings(): Promise<void> {
  return Promise.all([pillStyleStore.prime(), lockPositionStore.prime()]).then(() => undefined);
}


/** Whether the pill is drawn compact (a setting of this page's storage). */
export function readCompact(): boolean {
  try {
    return localStorage.getItem("zandrel_compact_mode") === "true";
  } catch {
    return false;
  }
}
