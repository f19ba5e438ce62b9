// The first-run model setup's commands: the model list, then download and load of the chosen
// model with the download's progress, and the choice stored as the settings' model (loading alone
// leaves the stored model as it was). A failure returns to the choice with the core's text.
import { errorText, type DownloadProgress, type ModelInfo, type Unlisten } from "@/platform";
import { Observable } from "@/lib/observable";
import type { CommandDeps } from "./frame/commandDeps";

export type SetupPhase = "select" | "downloading" | "loading";

/** The English models of the catalogue, or its first four when it has none. */
export function setupModels(all: ModelInfo[]): ModelInfo[] {
  const english = all.filter((m) => m.name.includes(".en"));
  return english.length ? english : all.slice(0, 4);
}

export interface ModelSetupState {
  models: ModelInfo[];
  selected: string;
  phase: SetupPhase;
  busy: boolean;
  error: string | null;
  progress: DownloadProgress | null;
}

export class ModelSetupController extends Observable<ModelSetupState> {
  private stop: Unlisten | null = null;
  private ended = false;

  constructor(private readonly deps: Pick<CommandDeps, "invoke" | "listen">) {
    super({ models: [], selected: "base.en", phase: "select", busy: false, error: null, progress: null });
  }

  start(): void {
    this.ended = false;
    this.deps
      .invoke("get_models")
      .then((all) => this.patch({ models: setupModels(all) }))
      .catch((err) => {
        console.error("Failed to fetch models:", err);
        this.patch({ error: "Failed to load model list" });
      });
    this.deps
      .listen("download-progress", (p) => this.patch({ progress: { downloaded: p.downloaded, total: p.total, percent: p.percent } }))
      .then((u) => (this.ended ? u() : (this.stop = u)))
      .catch(() => undefined);
  }

  dispose(): void {
    this.ended = true;
    this.stop?.();
    this.stop = null;
  }

  select(name: string): void {
    this.patch({ selected: name });
  }

  /** Downloads, loads and stores the chosen model; resolves with whether the model is ready. */
  async begin(): Promise<boolean> {
    const { selected } = this.getState();
    if (!selected) return false;
    this.patch({ busy: true, error: null, phase: "downloading", progress: { downloaded: 0, total: 0, percent: 0 } });
    try {
      await this.deps.invoke("download_model", { modelName: selected });
      this.patch({ phase: "loading" });
      await this.deps.invoke("load_model", { modelName: selected });
      const settings = await this.deps.invoke("get_settings");
      await this.deps.invoke("update_settings", { settings: { ...settings, model: selected } });
      return true;
    } catch (err) {
      console.error("Setup failed:", err);
      this.patch({ error: errorText(err) || String(err), busy: false, phase: "select" });
      return false;
    }
  }
}
