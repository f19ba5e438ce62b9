// The settings page's command sequences: the first round of reads, the behaviour switches, the
// widget's visibility, cursor following, lock and style, and the formatting instructions. A switch
// shows the new value at once and goes back when the core refuses it; every outcome is notified.
import { errorText, type PillStyle } from "@/platform";
import { Observable } from "@/lib/observable";
import type { CommandDeps } from "../frame/commandDeps";
import { MicrophoneController } from "./microphoneController";
import { BEHAVIOR, widgetVisibility, type ToggleKey, type WidgetVisibility } from "./settingsData";
import { TranscriptionController } from "./transcriptionController";

export interface SettingsDeps extends CommandDeps {
  appVersion(): Promise<string>;
}

export interface SettingsState {
  shown: boolean;
  followCursor: boolean;
  toggles: Record<ToggleKey, boolean>;
  version: string | null;
  /** Operations under way, by switch; a second change of the same switch waits for the first. */
  busy: Partial<Record<ToggleKey | "visibility" | "follow" | "lock", boolean>>;
}

/** A widget setting whose value lives in a page-wide store shared with the pill. */
export interface SharedSetting<T> {
  value: T;
  set(value: T): Promise<void>;
}

export class SettingsController extends Observable<SettingsState> {
  readonly transcription: TranscriptionController;
  readonly microphone: MicrophoneController;
  readonly formatting: FormattingController;

  constructor(
    private readonly deps: SettingsDeps,
    private readonly shortcut: string,
  ) {
    super({
      shown: true,
      followCursor: true,
      toggles: { launchAtLogin: false, recordingSounds: true, muteSystem: false, copyToClipboard: false, autoEnhance: false },
      version: null,
      busy: {},
    });
    this.transcription = new TranscriptionController(deps);
    this.microphone = new MicrophoneController(deps);
    this.formatting = new FormattingController(deps);
  }

  private setBusy(key: keyof SettingsState["busy"], value: boolean): void {
    this.patch((s) => ({ busy: { ...s.busy, [key]: value } }));
  }

  /** Reads every value the page shows; each failure is logged and leaves its default. */
  start(): void {
    const { invoke } = this.deps;
    const log = (what: string) => (err: unknown) => console.error(`Failed to read ${what}:`, err);
    invoke("get_settings")
      .then((s) => {
        this.transcription.setValues({ model: s.model || null, language: s.language ? s.language : "en" });
        this.patch({ shown: s.show_overlay !== false });
      })
      .catch(log("settings"));
    invoke("get_cursor_follow_enabled").then((followCursor) => this.patch({ followCursor }), log("follow-cursor setting"));
    invoke("get_models").then((models) => this.transcription.setValues({ models }), log("models"));
    invoke("get_transcription_mode").then(
      (m) => this.transcription.setValues({ mode: m === "cloud" ? "cloud" : "local" }),
      log("transcription mode"),
    );
    const readToggle = (key: ToggleKey, p: Promise<boolean>) =>
      p.then((v) => this.patch((s) => ({ toggles: { ...s.toggles, [key]: v === true } })), log(key));
    readToggle("muteSystem", invoke("get_mute_system_audio_while_recording"));
    readToggle("recordingSounds", invoke("get_recording_sound_enabled"));
    readToggle("copyToClipboard", invoke("get_copy_to_clipboard"));
    readToggle("launchAtLogin", invoke("get_launch_at_login"));
    readToggle("autoEnhance", invoke("get_auto_enhance_prompt"));
    invoke("get_input_gain").then((g) => {
      if (typeof g === "number") this.microphone.setBoost(g);
    }, log("mic boost"));
    this.deps
      .appVersion()
      .then((version) => this.patch({ version }))
      .catch(() => undefined);
  }

  async flip(key: ToggleKey, enabled: boolean): Promise<void> {
    const s = this.getState();
    if (s.busy[key]) return;
    const toggle = BEHAVIOR.find(([k]) => k === key)![1];
    this.setBusy(key, true);
    const previous = s.toggles[key];
    const setToggle = (v: boolean) => this.patch((t) => ({ toggles: { ...t.toggles, [key]: v } }));
    setToggle(enabled);
    try {
      await this.deps.invoke(toggle.command, { enabled });
      if (key === "recordingSounds" && enabled) this.deps.invoke("play_recording_sound_preview").catch(() => undefined);
      this.deps.notify("success", enabled ? toggle.on : toggle.off);
    } catch (err) {
      setToggle(previous);
      this.deps.notify("error", `Failed to update setting: ${errorText(err)}`);
    } finally {
      this.setBusy(key, false);
    }
  }

  /** Always, only while recording, or hidden: the overlay switch and the auto-hide setting together. */
  async changeVisibility(next: WidgetVisibility, autoHide: SharedSetting<boolean>): Promise<void> {
    const s = this.getState();
    if (s.busy.visibility || next === widgetVisibility(s.shown, autoHide.value)) return;
    this.setBusy("visibility", true);
    const wasShown = s.shown;
    try {
      if (next === "hidden") {
        this.patch({ shown: false });
        await this.deps.invoke("set_overlay_visible", { visible: false });
        this.deps.notify("success", `Widget hidden — press ${this.shortcut} or use the tray menu to bring it back.`);
      } else {
        if (!wasShown) {
          this.patch({ shown: true });
          await this.deps.invoke("set_overlay_visible", { visible: true });
        }
        await autoHide.set(next === "recording");
        this.deps.notify("success", next === "recording" ? "Widget appears only while you record." : "Widget stays visible on screen.");
      }
    } catch (err) {
      // The first call may have gone through: show what the core stored, not what we assumed.
      this.patch({ shown: wasShown });
      try {
        const stored = await this.deps.invoke("get_settings");
        this.patch({ shown: stored.show_overlay !== false });
      } catch (readErr) {
        console.error("Failed to read widget visibility:", readErr);
      }
      this.deps.notify("error", `Could not update widget visibility: ${errorText(err)}`);
    } finally {
      this.setBusy("visibility", false);
    }
  }

  async changeFollow(enabled: boolean): Promise<void> {
    const s = this.getState();
    if (s.busy.follow) return;
    this.setBusy("follow", true);
    const previous = s.followCursor;
    this.patch({ followCursor: enabled });
    try {
      await this.deps.invoke("set_cursor_follow_enabled", { enabled });
      this.deps.notify("success", enabled ? "Widget will follow your cursor across monitors" : "Widget will stay on its current monitor");
    } catch (err) {
      this.patch({ followCursor: previous });
      this.deps.notify("error", `Could not update follow-cursor setting: ${errorText(err)}`);
    } finally {
      this.setBusy("follow", false);
    }
  }

  async changeLock(enabled: boolean, lock: SharedSetting<boolean>): Promise<void> {
    if (this.getState().busy.lock) return;
    this.setBusy("lock", true);
    try {
      await lock.set(enabled);
      this.deps.notify("success", enabled ? "Widget locked to the bottom-center of your screen" : "Widget unlocked — drag it anywhere");
    } catch (err) {
      this.deps.notify("error", `Could not update lock setting: ${errorText(err)}`);
    } finally {
      this.setBusy("lock", false);
    }
  }

  async changePillStyle(style: PillStyle, pillStyle: SharedSetting<PillStyle>): Promise<void> {
    try {
      await pillStyle.set(style);
    } catch (err) {
      console.error("Failed to update pill style:", err);
      this.deps.notify("error", `Could not update widget appearance: ${errorText(err)}`);
    }
  }
}

export interface FormattingState {
  loading: boolean;
  text: string;
  saved: string;
  saving: boolean;
}

/** The formatting instructions: read once, edited locally, saved trimmed. */
export class FormattingController extends Observable<FormattingState> {
  constructor(private readonly deps: CommandDeps) {
    super({ loading: true, text: "", saved: "", saving: false });
  }

  start(): void {
    this.deps
      .invoke("get_custom_instructions")
      .then((v) => this.patch({ text: v ?? "", saved: v ?? "" }))
      .catch((err) => {
        console.error("Failed to load custom instructions:", err);
        this.patch({ text: "", saved: "" });
      })
      .finally(() => this.patch({ loading: false }));
  }

  setText(text: string): void {
    this.patch({ text });
  }

  async save(): Promise<void> {
    const typed = this.getState().text;
    const instructions = typed.trim();
    this.patch({ saving: true });
    try {
      await this.deps.invoke("set_custom_instructions", { instructions });
      // Keys that reached the box after the click (a busy page takes pointer and key events in
      // separate queues) stay in it, not saved, so Save is offered again for them.
      const now = this.getState().text;
      this.patch({ text: now === typed ? instructions : now, saved: instructions });
      this.deps.notify("success", "Formatting instructions saved.");
    } catch (err) {
      this.deps.notify("error", `Failed to save: ${errorText(err)}`);
    } finally {
      this.patch({ saving: false });
    }
  }
}
