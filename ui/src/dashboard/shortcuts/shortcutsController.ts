// The shortcuts page's command sequences: reading both chords and the key listener's health,
// capturing a new chord while the listener is paused, saving or clearing it, and the one-click
// recommended chords. The core's refusal of a chord keeps the capture open with its text.
import { errorText, type ListenerStatus } from "@/platform";
import { Observable } from "@/lib/observable";
import type { CommandDeps } from "../frame/commandDeps";
import type { PlatformKind } from "../format";
import { chordDisplay, chordsEquivalent, shortDisplay } from "./keys";

export type ShortcutTarget = "push-to-talk" | "toggle-recording";

export interface ShortcutsState {
  ptt: string | null;
  managed: string | null;
  recommended: string | null;
  toggle: string | null;
  showWidget: string;
  status: ListenerStatus | null;
  loading: boolean;
  saving: ShortcutTarget | null;
  capturing: ShortcutTarget | null;
  captured: string | null;
  captureError: string | null;
}

/** The buttons the core hands over during a capture: the web view keeps them from the page. */
const SIDE_BUTTONS = new Set(["Mouse4", "Mouse5"]);

export class ShortcutsController extends Observable<ShortcutsState> {
  private readonly defaultShowWidget: string;
  private stopSideButtons: (() => void) | null = null;

  /**
   * `onChordRecording` tells the frame whether a chord is being recorded: the frame's own key
   * shortcuts stand aside meanwhile.
   */
  constructor(
    private readonly deps: CommandDeps,
    private readonly platform: PlatformKind,
    private readonly onChordRecording: (recording: boolean) => void = () => undefined,
  ) {
    const showWidget = platform === "mac" ? "Cmd+Shift+Space" : "Ctrl+Shift+Space";
    super({
      ptt: null,
      managed: null,
      recommended: null,
      toggle: null,
      showWidget,
      status: null,
      loading: true,
      saving: null,
      capturing: null,
      captured: null,
      captureError: null,
    });
    this.defaultShowWidget = showWidget;
  }

  start(): void {
    void this.load();
  }

  /** Leaving the page ends a capture. */
  dispose(): void {
    this.endCapture(false);
  }

  async load(): Promise<void> {
    const { invoke } = this.deps;
    this.patch({ loading: true });
    try {
      const [settings, listener, managedKey, single] = await Promise.all([
        invoke("get_settings"),
        invoke("get_ptt_listener_status"),
        invoke("get_managed_push_to_talk_key"),
        invoke("get_recommended_single_key_push_to_talk"),
      ]);
      this.patch({
        ptt: settings.push_to_talk_key,
        toggle: settings.toggle_recording_key,
        showWidget: settings.hotkey ? settings.hotkey : this.defaultShowWidget,
        managed: managedKey,
        recommended: single,
        status: listener,
      });
    } catch (err) {
      this.deps.notify("error", `Could not load shortcuts: ${errorText(err)}`);
    } finally {
      this.patch({ loading: false });
    }
  }

  private resumeListener(): Promise<void> {
    return this.deps
      .invoke("resume_hotkey_listener")
      .then(() => undefined)
      .catch((err) => console.error("Failed to resume shortcut listener:", err));
  }

  /**
   * Pauses the key listener, and with it the show-widget shortcut's hold on its keys, so that the
   * chord pressed reaches the page rather than starting a recording or taking the chord's last key.
   */
  startCapture(target: ShortcutTarget): void {
    if (this.getState().capturing !== null) void this.resumeListener();
    this.patch({ capturing: target, captured: null, captureError: null });
    this.onChordRecording(true);
    this.followSideButtons();
    this.deps.invoke("pause_hotkey_listener").catch((err) => console.error("Failed to pause shortcut listener:", err));
  }

  /**
   * Ends a capture and resumes the listener. The status shown was read while the listener was paused
   * (the window's focus reloads the page): read again once it runs, or a cancelled capture left the
   * page saying "Paused" until a refresh.
   */
  endCapture(reload = true): void {
    if (this.getState().capturing === null) return;
    this.patch({ capturing: null, captured: null, captureError: null });
    this.onChordRecording(false);
    this.stopSideButtons?.();
    this.stopSideButtons = null;
    const resumed = this.resumeListener();
    if (reload) void resumed.then(() => this.load());
  }

  /** The paused key listener hands over the side mouse buttons pressed while a capture is open. */
  private followSideButtons(): void {
    if (this.stopSideButtons) return;
    let stop: (() => void) | null = null;
    let ended = false;
    this.stopSideButtons = () => {
      ended = true;
      stop?.();
    };
    this.deps
      .listen("shortcut-recorder-key", (key) => {
        if (this.getState().capturing !== null && typeof key === "string" && SIDE_BUTTONS.has(key)) this.capture(key);
      })
      .then((u) => (ended ? u() : (stop = u)))
      .catch(() => undefined);
  }

  /** A chord pressed during a capture; one that another shortcut uses already is refused at once. */
  capture(chord: string): void {
    this.patch({ captured: chord, captureError: this.takenBy(chord) });
  }

  /** The refusal of a chord equal to the show-widget shortcut or to the other recording chord. */
  private takenBy(chord: string): string | null {
    const { capturing, ptt, toggle, showWidget } = this.getState();
    const others: [string, string | null][] = [
      ["Show Widget", showWidget],
      capturing === "toggle-recording" ? ["Push-to-Talk", ptt] : ["Toggle Recording", toggle],
    ];
    const taken = others.find(([, other]) => chordsEquivalent(chord, other, this.platform));
    return taken ? `${chordDisplay(chord, this.platform)} is already the ${taken[0]} shortcut. Press a different chord.` : null;
  }

  async save(): Promise<void> {
    const { invoke, notify } = this.deps;
    const { capturing: target, captured } = this.getState();
    if (!target || !captured || this.takenBy(captured)) return;
    this.patch({ saving: target });
    try {
      if (target === "push-to-talk") {
        this.patch({ ptt: await invoke("set_push_to_talk_key", { key: captured }) });
        notify("success", "Push-to-talk shortcut saved and active.");
      } else {
        const answer = await invoke("set_toggle_recording_key", { key: captured });
        this.patch({ toggle: answer });
        notify("success", answer === null ? "Toggle recording shortcut cleared" : "Toggle recording shortcut saved");
      }
      this.endCapture();
    } catch (err) {
      const text = errorText(err);
      this.patch({ captureError: text });
      notify("error", text);
    } finally {
      this.patch({ saving: null });
    }
  }

  async clear(target: ShortcutTarget): Promise<void> {
    const { invoke, notify } = this.deps;
    this.patch({ saving: target });
    try {
      if (target === "push-to-talk") {
        this.patch({ ptt: await invoke("set_push_to_talk_key", { key: null }) });
        notify("success", "Push-to-talk shortcut cleared");
      } else {
        this.patch({ toggle: await invoke("set_toggle_recording_key", { key: null }) });
        notify("success", "Toggle recording shortcut cleared");
      }
      void this.load();
    } catch (err) {
      notify("error", errorText(err));
    } finally {
      this.patch({ saving: null });
    }
  }

  private async runPtt(action: () => Promise<string | null>, message: (answer: string | null) => string): Promise<void> {
    this.patch({ saving: "push-to-talk" });
    try {
      const answer = await action();
      this.patch({ ptt: answer });
      this.deps.notify("success", message(answer));
      void this.load();
    } catch (err) {
      this.deps.notify("error", errorText(err));
    } finally {
      this.patch({ saving: null });
    }
  }

  applyRecommended(): Promise<void> {
    return this.runPtt(() => this.deps.invoke("reset_push_to_talk_key"), () => "Push-to-talk set to the recommended shortcut.");
  }

  applySingleKey(): Promise<void> {
    return this.runPtt(
      () => this.deps.invoke("set_push_to_talk_key", { key: this.getState().recommended }),
      (answer) => `Push-to-talk set to ${shortDisplay(answer, this.platform)}.`,
    );
  }

  resetMacFn(): Promise<void> {
    return this.runPtt(() => this.deps.invoke("retry_macos_ptt_fn"), () => "Push-to-talk reset to the default Fn / Globe key.");
  }

  async openInputMonitoring(): Promise<void> {
    try {
      await this.deps.invoke("request_input_monitoring_access");
      await this.deps.invoke("open_input_monitoring_settings");
    } catch (err) {
      console.error("Failed to open Input Monitoring settings:", err);
    }
  }

  relaunch(): Promise<void> {
    return this.deps
      .invoke("relaunch_app")
      .then(() => undefined)
      .catch((err) => console.error("Failed to relaunch Zandrel:", err));
  }
}
