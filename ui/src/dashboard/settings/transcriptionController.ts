// The Transcription card's command sequences: local or cloud, the cloud language, switching
// the local model (download, load, store), and removing downloaded models, each with its
// notification. Long operations give up after a stall without progress events.
import { errorText, type DownloadProgress, type ModelInfo, type TranscriptionMode, type Unlisten } from "@/platform";
import { Observable } from "@/lib/observable";
import type { CommandDeps } from "../frame/commandDeps";
import { formatModelSize } from "../format";
import { ActivityClock, withStallWatchdog } from "./stallWatchdog";

export interface TranscriptionValues {
  model: string | null;
  models: ModelInfo[];
  mode: TranscriptionMode;
  language: string;
}

export interface TranscriptionState extends TranscriptionValues {
  switchingModel: string | null;
  uninstalling: string | null;
  modeSwitching: boolean;
  languageBusy: boolean;
  phase: string | null;
  progress: Pick<DownloadProgress, "downloaded" | "total" | "percent"> | null;
}

export class TranscriptionController extends Observable<TranscriptionState> {
  private readonly activity: ActivityClock;
  private stops: Unlisten[] = [];
  private ended = false;

  constructor(
    private readonly deps: CommandDeps,
    now: () => number = Date.now,
  ) {
    super({
      model: null,
      models: [],
      mode: "local",
      language: "en",
      switchingModel: null,
      uninstalling: null,
      modeSwitching: false,
      languageBusy: false,
      phase: null,
      progress: null,
    });
    this.activity = new ActivityClock(now);
  }

  /** Follows download progress and the load phases of the core; each counts as a sign of life. */
  start(): void {
    this.ended = false;
    const keep = (u: Unlisten) => (this.ended ? u() : void this.stops.push(u));
    this.deps
      .listen("download-progress", (p) => {
        this.patch({ progress: { downloaded: p.downloaded, total: p.total, percent: p.percent } });
        this.activity.touch();
      })
      .then(keep)
      .catch(() => undefined);
    this.deps
      .listen("model-switch-state", (p) => {
        this.patch({ phase: p?.phase ?? null });
        this.activity.touch();
      })
      .then(keep)
      .catch(() => undefined);
  }

  dispose(): void {
    this.ended = true;
    this.stops.forEach((u) => u());
    this.stops = [];
  }

  /** Values read elsewhere (the settings page reads them in its first round of calls). */
  setValues(values: Partial<TranscriptionValues>): void {
    this.patch(values);
  }

  nameOf(id: string): string {
    return this.getState().models.find((m) => m.name === id)?.display_name || id;
  }

  private busy(): boolean {
    const s = this.getState();
    return s.uninstalling !== null || s.switchingModel !== null || s.modeSwitching;
  }

  async refresh(): Promise<void> {
    const { invoke } = this.deps;
    try {
      const [settings, list, m] = await Promise.all([invoke("get_settings"), invoke("get_models"), invoke("get_transcription_mode")]);
      this.patch({ model: settings.model || null, models: list, mode: m === "cloud" ? "cloud" : "local" });
    } catch (err) {
      console.error("Failed to refresh transcription state:", err);
    }
  }

  async switchMode(next: TranscriptionMode, signedIn: boolean): Promise<void> {
    const { invoke, notify } = this.deps;
    const s = this.getState();
    if (s.modeSwitching || s.switchingModel !== null || next === s.mode) return;
    if (next === "cloud" && !signedIn) {
      notify("error", "Sign in to use cloud transcription.");
      return;
    }
    this.patch({ modeSwitching: true, phase: null });
    try {
      const lang = next === "cloud" && s.language && s.language !== "auto" ? s.language : null;
      await withStallWatchdog(
        invoke("set_transcription_mode", { mode: next, language: lang }),
        next === "cloud" ? "Switching to cloud transcription" : "Switching to local transcription",
        this.activity,
      );
      this.patch({ mode: next });
      if (next === "local") {
        const [settings, list] = await Promise.all([invoke("get_settings").catch(() => null), invoke("get_models").catch(() => null)]);
        if (settings) this.patch({ model: settings.model || null });
        if (list) this.patch({ models: list });
      }
      notify("success", next === "cloud" ? "Switched to cloud transcription" : "Switched to local transcription");
    } catch (err) {
      notify("error", `Failed to switch mode: ${errorText(err)}`);
      await this.refresh();
    } finally {
      this.patch({ modeSwitching: false, phase: null });
    }
  }

  async changeLanguage(code: string): Promise<void> {
    const s = this.getState();
    if (s.languageBusy || code === s.language) return;
    const previous = s.language;
    this.patch({ languageBusy: true, language: code });
    try {
      await this.deps.invoke("set_cloud_language", { language: code === "auto" ? null : code });
    } catch (err) {
      this.patch({ language: previous });
      this.deps.notify("error", `Failed to update cloud language: ${errorText(err)}`);
    } finally {
      this.patch({ languageBusy: false });
    }
  }

  /** Downloads the model when it is not on disk, loads it, then stores it as the chosen model. */
  async switchModel(id: string): Promise<void> {
    const { invoke, notify } = this.deps;
    const s = this.getState();
    if (s.switchingModel !== null || s.modeSwitching || id === s.model) return;
    this.patch({ switchingModel: id, phase: null, progress: null });
    const label = this.nameOf(id);
    try {
      await withStallWatchdog(
        (async () => {
          const row = s.models.find((m) => m.name === id);
          if (row && !row.downloaded) {
            await invoke("download_model", { modelName: id });
            this.patch({ models: await invoke("get_models") });
          }
          await invoke("load_model", { modelName: id });
          const settings = await invoke("get_settings");
          await invoke("update_settings", { settings: { ...settings, model: id } });
        })(),
        `Switching to ${label}`,
        this.activity,
      );
      this.patch({ model: id });
      notify("success", `Switched to ${label} model`);
    } catch (err) {
      notify("error", `Failed to switch model: ${errorText(err)}`);
      await this.refresh();
    } finally {
      this.patch({ switchingModel: null, phase: null, progress: null });
    }
  }

  async uninstall(row: ModelInfo): Promise<void> {
    const { invoke, notify } = this.deps;
    if (this.busy()) return;
    const { model, models } = this.getState();
    this.patch({ uninstalling: row.name });
    try {
      await invoke("delete_model", { modelName: row.name });
      this.patch({ models: await invoke("get_models") });
      if (row.name === model) await this.refresh();
      const inList = models.some((m) => m.name === row.name);
      notify("success", `Uninstalled ${row.display_name || row.name}${inList ? ` — ${formatModelSize(row.size_mb)} freed` : ""}`);
    } catch (err) {
      notify("error", `Failed to uninstall model: ${errorText(err)}`);
      await this.refresh();
    } finally {
      this.patch({ uninstalling: null });
    }
  }

  /** Removes every downloaded model one by one; a failure is told and the rest go on. */
  async uninstallAll(): Promise<void> {
    const { invoke, notify } = this.deps;
    if (this.busy()) return;
    const onDisk = this.getState().models.filter((m) => m.downloaded);
    if (onDisk.length === 0) return;
    let failures = 0;
    for (const row of onDisk) {
      this.patch({ uninstalling: row.name });
      try {
        await invoke("delete_model", { modelName: row.name });
      } catch (err) {
        failures += 1;
        notify("error", `Failed to uninstall ${row.display_name}: ${errorText(err)}`);
      }
    }
    this.patch({ uninstalling: null });
    try {
      this.patch({ models: await invoke("get_models") });
    } catch {
      // the refresh below reads the list again
    }
    await this.refresh();
    if (failures === 0) notify("success", "Removed all downloaded local models");
  }
}
