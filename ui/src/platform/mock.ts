// A scriptable stand-in for the shell and the core, used by every UI test and by the
// development server. Answers are canned per command and can be replaced, failed or held
// back; events can be fired into the page; the window label and user agent are settable.
import type { Bridge, Unlisten } from "./bridge";
import { commandModes, type CommandName, type CommandResult } from "./commands";
import { invokeThrough, listenThrough, type Invoke, type Listen } from "./index";
import type { AuthState } from "./types";

export type MockHandler = (args: Record<string, unknown>, mock: MockBridge) => unknown;

export interface MockCall {
  command: string;
  args: Record<string, unknown>;
}

interface Deferred {
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

/** Calls of a held command wait here until the test settles them. */
export class HeldCommand {
  readonly pending: Deferred[] = [];
  resolveNext(value: unknown = null): void {
    const d = this.pending.shift();
    if (!d) throw new Error("no pending call to resolve");
    d.resolve(value);
  }
  rejectNext(error: unknown): void {
    const d = this.pending.shift();
    if (!d) throw new Error("no pending call to reject");
    d.reject(error);
  }
}

export const signedInState: AuthState = {
  status: "authenticated",
  isAuthenticated: true,
  user: { id: "user-1", email: "ada@example.com", emailVerified: true, roles: ["user"] },
  error: null,
  tokenExpiryMs: null,
  hasRefreshToken: true,
};

export const signedOutState: AuthState = {
  status: "unauthenticated",
  isAuthenticated: false,
  user: null,
  error: null,
  tokenExpiryMs: null,
  hasRefreshToken: false,
};

function clone<T>(value: T): T {
  return value === undefined ? (null as T) : (JSON.parse(JSON.stringify(value)) as T);
}

/** Answers that make a signed-in user with a downloaded model the starting point. */
export function defaultAnswers(mock: MockBridge): Partial<Record<CommandName, MockHandler>> {
  return {
    get_window_label: () => mock.label ?? "main",
    any_model_downloaded: () => true,
    init_auth: () => null,
    check_session: () => mock.authState,
    get_auth_state: () => mock.authState,
    refresh_tokens: () => mock.authState,
    logout: () => {
      mock.authState = clone(signedOutState);
      return null;
    },
    start_web_login: () => "https://example.com/login/zandrel?session=mock",
    get_app_update_state: () => ({ required: false, minVersion: null, currentVersion: "2.8.4" }),
    get_pill_style: () => "logo-and-text",
    set_pill_style: (args) => args.style,
    get_auto_hide_overlay_when_idle: () => false,
    get_lock_position: () => false,
    vocabulary_suggestions: () => [],
    transcribe_and_inject: () => ({ rawText: "hello world", finalText: "Hello world.", transcriptionMs: 420, model: "base.en" }),
    polish_last_transcription: (args) => ({
      text: args.mode === "prompt" ? "Write a clear prompt about hello world." : "Hello, world.",
      delivered: "injected",
    }),
    get_settings: () => ({
      model: "base.en",
      language: "en",
      hotkey: "Control+Shift+Space",
      auto_punctuation: true,
      push_to_talk_key: "Control+Meta",
      toggle_recording_key: null,
      preferred_input_device: null,
      fallback_input_device: null,
      transcription_mode: "local",
      show_overlay: true,
      auto_hide_overlay_when_idle: false,
    }),
    get_models: () => [
      { name: "tiny.en", display_name: "Tiny English", size_mb: 75, downloaded: false },
      { name: "base.en", display_name: "Base English", size_mb: 142, downloaded: true },
    ],
    get_history: () => [],
    get_statistics: () => ({ total_words: 0, total_seconds: 0, total_sessions: 0, first_used: null, last_used: null }),
    // Dashboard pages
    get_dictionary_enabled: () => true,
    vocabulary_list: () => [],
    vocabulary_auto_detected_entries: () => [],
    vocabulary_suspicious_entries: () => [],
    vocabulary_suspicious_summary: () => [],
    get_transcription_mode: () => "local",
    get_cursor_follow_enabled: () => true,
    get_recording_sound_enabled: () => true,
    get_mute_system_audio_while_recording: () => false,
    get_copy_to_clipboard: () => false,
    get_launch_at_login: () => false,
    get_auto_enhance_prompt: () => false,
    get_input_gain: () => 1,
    get_custom_instructions: () => "",
    get_push_to_talk_key: () => "Control+Meta",
    get_managed_push_to_talk_key: () => "Control+Meta",
    get_recommended_single_key_push_to_talk: () => "Alt",
    set_push_to_talk_key: (args) => (args.key ?? null) as string | null,
    set_toggle_recording_key: (args) => (args.key ?? null) as string | null,
    reset_push_to_talk_key: () => "Control+Meta",
    get_ptt_listener_status: () => ({
      state: "installed",
      last_error: null,
      hook_thread_id: 1,
      hook_handle_present: true,
      last_key_event_ms: null,
      hotkey_backend: "x11",
      hotkey_supported: true,
      hotkey_detail: null,
      display_server: "x11",
      desktop_session: null,
      push_to_talk_key: "Control+Meta",
      toggle_recording_key: null,
      paused: false,
      hook_callback_panics: 0,
    }),
    check_permissions: () => ({
      microphone: true,
      microphone_detail: null,
      microphone_privacy_denied: false,
      accessibility: true,
      injection_available: true,
      display_server: "x11",
      hotkey_backend: "x11",
      hotkey_supported: true,
      hotkey_detail: null,
      desktop_session: null,
    }),
    get_audio_input_state: () => ({
      devices: [{ name: "Built-in Microphone", is_default: true }],
      preferred_device_name: null,
      fallback_device_name: null,
      active_device_name: "Built-in Microphone",
      active_device_is_default: true,
      preferred_device_available: true,
      fallback_device_available: true,
      using_fallback_profile: false,
      using_fallback_input: false,
      is_recording: false,
      error: null,
    }),
    export_history: () => ({ path: "", record_count: 0 }),
    save_stats_image: () => "",
  };
}

export interface MockOptions {
  label?: string | null;
  userAgent?: string;
  authState?: AuthState;
  /** The page stands for one the shell made again after its web process ended. */
  resumed?: boolean;
}

export class MockBridge implements Bridge {
  label: string | null;
  ua: string;
  authState: AuthState;
  isResumed: boolean;
  readonly calls: MockCall[] = [];
  readonly shellCalls: MockCall[] = [];
  readonly emitted: { event: string; payload: unknown }[] = [];
  private handlers = new Map<string, MockHandler>();
  private shellHandlers = new Map<string, MockHandler>();
  private held = new Map<string, HeldCommand>();
  private listeners = new Map<string, Set<(payload: unknown) => void>>();
  private peers = new Set<MockBridge>();

  constructor(options: MockOptions = {}) {
    this.label = options.label === undefined ? "main" : options.label;
    this.ua = options.userAgent ?? "Mozilla/5.0 (X11; Linux x86_64) ZandrelMock";
    this.isResumed = options.resumed ?? false;
    this.authState = clone(options.authState ?? signedInState);
    for (const [name, handler] of Object.entries(defaultAnswers(this))) {
      this.handlers.set(name, handler as MockHandler);
    }
    this.shellHandlers.set("app.name", () => "Zandrel");
    this.shellHandlers.set("app.version", () => "2.8.4");
    this.shellHandlers.set("app.bundle_type", () => "deb");
    this.shellHandlers.set("updater.check", () => null);
    this.shellHandlers.set("window.is_maximized", () => false);
  }

  /** Replaces the handler of a command. */
  on<K extends CommandName>(command: K, handler: (args: Record<string, unknown>, mock: MockBridge) => CommandResult<K> | Promise<CommandResult<K>>): this {
    this.handlers.set(command, handler as MockHandler);
    this.held.delete(command);
    return this;
  }

  /** Answers a command with a fixed value. */
  answer<K extends CommandName>(command: K, value: CommandResult<K>): this {
    return this.on(command, () => clone(value));
  }

  /** Makes a command fail with the given error value (a text, as the core sends). */
  fail(command: CommandName, error: unknown): this {
    this.handlers.set(command, () => Promise.reject(error));
    this.held.delete(command);
    return this;
  }

  /** Holds every further call of a command until the test settles it. */
  hold(command: CommandName): HeldCommand {
    const held = new HeldCommand();
    this.held.set(command, held);
    return held;
  }

  onShell(operation: string, handler: MockHandler): this {
    this.shellHandlers.set(operation, handler);
    return this;
  }

  callsOf(command: CommandName): Record<string, unknown>[] {
    return this.calls.filter((c) => c.command === command).map((c) => c.args);
  }

  shellCallsOf(operation: string): Record<string, unknown>[] {
    return this.shellCalls.filter((c) => c.command === operation).map((c) => c.args);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  /** Delivers an event to this window's listeners, as the core would. */
  fire(event: string, payload: unknown = null): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(clone(payload));
  }

  /** Makes `emit` of either bridge reach the other too (two windows). */
  link(other: MockBridge): void {
    this.peers.add(other);
    other.peers.add(this);
  }

  async invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, args: clone(args) });
    if (!(command in commandModes)) throw `Command ${command} not found`;
    const held = this.held.get(command);
    if (held) {
      return new Promise((resolve, reject) => held.pending.push({ args, resolve, reject }));
    }
    const handler = this.handlers.get(command);
    if (!handler) return null;
    return clone(await handler(args, this));
  }

  async shell(operation: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.shellCalls.push({ command: operation, args: clone(args) });
    const handler = this.shellHandlers.get(operation);
    return handler ? clone(await handler(args, this)) : null;
  }

  async listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    const entry = (payload: unknown) => handler(payload);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  async emit(event: string, payload: unknown): Promise<void> {
    this.emitted.push({ event, payload: clone(payload) });
    this.fire(event, payload);
    for (const peer of this.peers) peer.fire(event, payload);
  }

  windowLabel(): string | null {
    return this.label;
  }

  resumed(): boolean {
    return this.isResumed;
  }

  /** The typed command call through this mock, for a controller under test. */
  invoker(): Invoke {
    return invokeThrough(() => this);
  }

  /** The typed event subscription through this mock, for a controller under test. */
  listener(): Listen {
    return listenThrough(() => this);
  }

  userAgent(): string {
    return this.ua;
  }
}
