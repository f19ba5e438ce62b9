// The Microphone card's commands: the input state, the primary and backup devices, and the mic
// boost. While no microphone is open it reads the state again every few seconds, because each
// read lets the core open a device that came back.
import { errorText, type AudioInputState } from "@/platform";
import { Observable } from "@/lib/observable";
import type { CommandDeps } from "../frame/commandDeps";
import { SYSTEM_DEFAULT } from "./settingsData";

/** How often the card looks again while no microphone is open. */
export const MIC_RETRY_MS = 2_000;

export interface MicrophoneState {
  audio: AudioInputState | null;
  loading: boolean;
  switching: boolean;
  boost: number;
  boostBusy: boolean;
}

export class MicrophoneController extends Observable<MicrophoneState> {
  private retry: ReturnType<typeof setInterval> | null = null;
  private disposed = false;

  constructor(private readonly deps: CommandDeps) {
    super({ audio: null, loading: true, switching: false, boost: 1, boostBusy: false });
  }

  start(): void {
    this.disposed = false;
    void this.read(false);
  }

  dispose(): void {
    this.disposed = true;
    this.syncRetry();
  }

  protected override patch(patch: Partial<MicrophoneState> | ((s: MicrophoneState) => Partial<MicrophoneState>)): void {
    super.patch(patch);
    this.syncRetry();
  }

  private syncRetry(): void {
    const audio = this.getState().audio;
    const waiting = !this.disposed && audio !== null && !audio.active_device_name;
    if (waiting && this.retry === null) {
      this.retry = setInterval(() => {
        if (!this.getState().switching) void this.read(false);
      }, MIC_RETRY_MS);
    } else if (!waiting && this.retry !== null) {
      clearInterval(this.retry);
      this.retry = null;
    }
  }

  async read(notify: boolean): Promise<void> {
    try {
      this.patch({ audio: await this.deps.invoke("get_audio_input_state") });
    } catch (err) {
      console.error("Failed to load audio input state:", err);
      if (notify) this.deps.notify("error", `Failed to load microphones: ${errorText(err)}`);
    } finally {
      this.patch({ loading: false });
    }
  }

  /** The Refresh button: shows the loading state and tells a failure. */
  refresh(): Promise<void> {
    this.patch({ loading: true });
    return this.read(true);
  }

  /** The boost read by the settings page in its first round of calls. */
  setBoost(boost: number): void {
    this.patch({ boost });
  }

  async changeProfile(which: "preferred" | "fallback", value: string): Promise<void> {
    const s = this.getState();
    if (s.switching) return;
    this.patch({ switching: true });
    const picked = value === SYSTEM_DEFAULT ? null : value;
    const preferredDeviceName = which === "preferred" ? picked : (s.audio?.preferred_device_name ?? null);
    const fallbackDeviceName = which === "fallback" ? picked : (s.audio?.fallback_device_name ?? null);
    try {
      const next = await this.deps.invoke("set_input_device_profile", { preferredDeviceName, fallbackDeviceName });
      this.patch({ audio: next });
      this.deps.notify(
        "success",
        next.preferred_device_name ? `Primary microphone set to ${next.preferred_device_name}` : "Primary microphone set to system default",
      );
    } catch (err) {
      this.deps.notify("error", errorText(err));
      await this.read(false);
    } finally {
      this.patch({ switching: false });
    }
  }

  async changeBoost(gain: number): Promise<void> {
    const s = this.getState();
    if (s.boostBusy || gain === s.boost) return;
    const previous = s.boost;
    this.patch({ boostBusy: true, boost: gain });
    try {
      await this.deps.invoke("set_input_gain", { gain });
      this.deps.notify("success", gain > 1 ? `Mic boost set to ${gain}x` : "Mic boost turned off");
    } catch (err) {
      this.patch({ boost: previous });
      this.deps.notify("error", `Failed to update mic boost: ${errorText(err)}`);
    } finally {
      this.patch({ boostBusy: false });
    }
  }
}
