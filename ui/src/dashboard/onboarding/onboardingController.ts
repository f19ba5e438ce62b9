// The first-run dialog's state and commands: which step shows, what the permission check found
// (read again while the step is open and something is missing), and the push-to-talk key with
// the one-click alternatives. Closing it, by finishing or skipping, is remembered.
import { errorText, type PermissionStatus } from "@/platform";
import { Observable } from "@/lib/observable";
import type { CommandDeps } from "../frame/commandDeps";
import { POLL_MS, SETTINGS_REFRESH_MS, isOnboardingComplete, markOnboardingComplete } from "./onboardingLogic";

export type StepId = "permissions" | "try-it";
export const STEPS: StepId[] = ["permissions", "try-it"];

export interface OnboardingState {
  open: boolean;
  step: number;
  micReady: boolean;
  micDetail: string | null;
  accessibility: boolean;
  inputMonitoring: boolean;
  hotkeySupported: boolean;
  displayServer: string | null;
  /** The user asked the system for the permissions at least once. */
  requested: boolean;
  pttKey: string | null;
  keyError: string | null;
}

export interface OnboardingDeps extends Pick<CommandDeps, "invoke"> {
  isComplete(): boolean;
  markComplete(): void;
}

export const onboardingStorage = { isComplete: isOnboardingComplete, markComplete: markOnboardingComplete };

export class OnboardingController extends Observable<OnboardingState> {
  private timers: ReturnType<typeof setTimeout>[] = [];
  private poll: ReturnType<typeof setInterval> | null = null;
  private started = false;
  private onPermissionsBefore = false;

  constructor(private readonly deps: OnboardingDeps) {
    super({
      open: !deps.isComplete(),
      step: 0,
      micReady: true,
      micDetail: null,
      accessibility: false,
      inputMonitoring: false,
      hotkeySupported: true,
      displayServer: null,
      requested: false,
      pttKey: null,
      keyError: null,
    });
  }

  start(): void {
    this.started = true;
    if (this.getState().open) this.readKey();
    this.sync();
  }

  dispose(): void {
    this.started = false;
    this.timers.forEach(clearTimeout);
    this.timers = [];
    this.sync();
  }

  onPermissions(s: OnboardingState = this.getState()): boolean {
    return s.open && STEPS[s.step] === "permissions";
  }

  /** Entering the permissions step checks at once; while something is missing it checks again every few seconds. */
  private sync(): void {
    const s = this.getState();
    const on = this.started && this.onPermissions(s);
    if (on && !this.onPermissionsBefore) this.refresh();
    this.onPermissionsBefore = on;
    const polling = on && !(s.accessibility && s.inputMonitoring);
    if (polling && this.poll === null) {
      this.poll = setInterval(this.refresh, POLL_MS);
    } else if (!polling && this.poll !== null) {
      clearInterval(this.poll);
      this.poll = null;
    }
  }

  protected override patch(patch: Partial<OnboardingState> | ((s: OnboardingState) => Partial<OnboardingState>)): void {
    super.patch(patch);
    this.sync();
  }

  private readKey(): void {
    this.deps
      .invoke("get_push_to_talk_key")
      .then((pttKey) => this.patch({ pttKey }))
      .catch(() => undefined);
  }

  refresh = (): void => {
    this.deps
      .invoke("check_permissions")
      .then((s: PermissionStatus) =>
        this.patch({
          micReady: s.microphone,
          micDetail: s.microphone_detail ?? null,
          accessibility: s.accessibility,
          inputMonitoring: s.hotkey_supported !== false,
          hotkeySupported: s.hotkey_supported !== false,
          displayServer: s.display_server ?? null,
        }),
      )
      .catch(() => undefined);
  };

  /** The window came back: what the user changed in the system settings shows at once. */
  windowFocused(): void {
    if (this.onPermissions()) this.refresh();
  }

  private refreshSoon(): void {
    this.timers.push(setTimeout(this.refresh, SETTINGS_REFRESH_MS));
  }

  complete = (): void => {
    this.deps.markComplete();
    this.patch({ open: false });
  };

  next = (): void => {
    const { step } = this.getState();
    if (step >= STEPS.length - 1) this.complete();
    else this.patch({ step: step + 1 });
  };

  private async changeKey(action: () => Promise<string | null>): Promise<void> {
    try {
      const pttKey = await action();
      this.patch({ pttKey, keyError: null });
    } catch (err) {
      this.patch({ keyError: errorText(err) });
    }
  }

  /** One key instead of a combination: the core's recommendation for this device. */
  applySingleKey(): Promise<void> {
    return this.changeKey(async () => {
      const key = await this.deps.invoke("get_recommended_single_key_push_to_talk");
      return this.deps.invoke("set_push_to_talk_key", { key });
    });
  }

  fallbackToControlOption(): Promise<void> {
    return this.changeKey(() => this.deps.invoke("fallback_macos_ptt_to_control_option"));
  }

  openMicrophoneSettings(): void {
    this.deps.invoke("open_microphone_privacy_settings").catch(() => undefined);
    this.refreshSoon();
  }

  requestSystemPermissions(): void {
    this.patch({ requested: true });
    this.deps
      .invoke("request_permissions")
      .then(() => this.deps.invoke("open_input_monitoring_settings"))
      .catch(() => undefined);
    this.refreshSoon();
  }

  relaunch(): void {
    this.deps.invoke("relaunch_app").catch(() => undefined);
  }
}
