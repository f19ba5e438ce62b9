// The widget settings that both the pill and the settings page edit, mirrored for the page (their hooks
// are in settingStores.ts). A change counter drops every answer that a newer change (local or by event)
// overtook. Free of React: the pill's first frame reads its style before the views' modules are in. The
// page's start builds one set with its bridge (createPillSettings).
import type { Invoke, Listen, PillStyle } from "@/platform";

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
}

class Setting<T> implements SettingStore<T> {
  private value: T;
  private counter = 0;
  private started: Promise<void> | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly setting: SettingDefinition<T>,
    private readonly listen: Listen,
  ) {
    this.value = setting.initial;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    void this.prime();
    return () => this.listeners.delete(listener);
  };

  get = (): T => this.value;

  prime = (): Promise<void> => {
    if (this.started) return this.started;
    const { setting } = this;
    const c = this.counter;
    this.started = setting
      .read()
      .then((answer) => {
        if (this.counter === c && setting.accept(answer)) this.take(answer);
      })
      .catch((err) => console.error(setting.readFailure, err));
    void this.listen(setting.event, (payload) => {
      if (!setting.accept(payload)) return;
      this.counter += 1;
      this.take(payload);
    }).catch(() => undefined);
    return this.started;
  };

  set = async (next: T): Promise<void> => {
    const { setting } = this;
    this.counter += 1;
    const r = this.counter;
    this.take(next);
    try {
      const answer = await setting.write(next);
      if (setting.answerIsValue && this.counter === r && setting.accept(answer)) this.take(answer);
    } catch (err) {
      if (this.counter === r) {
        try {
          const stored = await setting.read();
          if (this.counter === r && setting.accept(stored)) this.take(stored);
        } catch (readErr) {
          console.error(setting.readFailure, readErr);
        }
      }
      throw err;
    }
  };

  private take(next: T): void {
    if (Object.is(next, this.value)) return;
    this.value = next;
    for (const l of [...this.listeners]) l();
  }
}

const isBoolean = (v: unknown): v is boolean => typeof v === "boolean";

/** The pill's stored look and lock. */
export interface PillSettings {
  pillStyle: SettingStore<PillStyle>;
  lockPosition: SettingStore<boolean>;
  /** Asks for both as the page starts; resolves once both have been answered (or have failed). */
  prime(): Promise<void>;
}

export function createPillSettings(invoke: Invoke, listen: Listen): PillSettings {
  const pillStyle = new Setting<PillStyle>(
    {
      initial: "logo-and-text",
      accept: isPillStyle,
      read: () => invoke("get_pill_style"),
      write: (style) => invoke("set_pill_style", { style }),
      event: "pill-style-changed",
      answerIsValue: true,
      readFailure: "Failed to read pill style:",
    },
    listen,
  );
  const lockPosition = new Setting<boolean>(
    {
      initial: false,
      accept: isBoolean,
      read: () => invoke("get_lock_position"),
      write: (enabled) => invoke("set_lock_position", { enabled }),
      event: "lock-position-changed",
      answerIsValue: false,
      readFailure: "Failed to read lock position:",
    },
    listen,
  );
  return {
    pillStyle,
    lockPosition,
    prime: () => Promise.all([pillStyle.prime(), lockPosition.prime()]).then(() => undefined),
  };
}

/** Whether the pill is drawn compact (a setting of this page's storage). */
export function readCompact(): boolean {
  try {
    return localStorage.getItem("zandrel_compact_mode") === "true";
  } catch {
    return false;
  }
}
