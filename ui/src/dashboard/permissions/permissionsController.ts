// The setup notice's state and commands: the permission check (on mount and whenever the
// window comes back), the kinds dismissed for this session, and the actions that fix a missing
// requirement. On macOS a granted permission takes its dismissal back, so a later loss shows again.
import type { PermissionStatus } from "@/platform";
import { Observable } from "@/lib/observable";
import type { CommandDeps } from "../frame/commandDeps";
import type { PlatformKind } from "../format";
import { DISMISS_PREFIX, NOTICE_KINDS, type NoticeKind } from "./noticeKinds";

/** Where dismissals live: the session's storage, so they last until the app exits. */
export interface DismissStore {
  get(key: string): string | null;
  set(key: string, value: string): void;
  remove(key: string): void;
}

export const sessionDismissals: DismissStore = {
  get: (key) => sessionStorage.getItem(key),
  set: (key, value) => sessionStorage.setItem(key, value),
  remove: (key) => sessionStorage.removeItem(key),
};

/** After the system settings open, the check runs again once the user had a moment. */
export const RECHECK_MS = 1_000;

export interface PermissionsState {
  status: PermissionStatus | null;
  dismissed: Set<NoticeKind>;
}

export class PermissionsController extends Observable<PermissionsState> {
  private timers: ReturnType<typeof setTimeout>[] = [];

  constructor(
    private readonly deps: Pick<CommandDeps, "invoke">,
    private readonly platform: PlatformKind,
    private readonly store: DismissStore = sessionDismissals,
  ) {
    super({ status: null, dismissed: new Set() });
    const dismissed = new Set<NoticeKind>();
    for (const k of NOTICE_KINDS) {
      try {
        if (store.get(DISMISS_PREFIX + k) === "true") dismissed.add(k);
      } catch {
        // storage unavailable: nothing dismissed
      }
    }
    this.patch({ dismissed });
  }

  start(): void {
    this.check();
  }

  dispose(): void {
    this.timers.forEach(clearTimeout);
    this.timers = [];
  }

  check = (): void => {
    this.deps
      .invoke("check_permissions")
      .then((s) => {
        this.patch({ status: s });
        if (this.platform !== "mac") return;
        const clear: NoticeKind[] = [];
        if (s.accessibility === true) clear.push("mac-accessibility");
        if (s.hotkey_supported !== false) clear.push("mac-hotkey");
        if (!clear.length) return;
        const next = new Set(this.getState().dismissed);
        for (const k of clear) {
          next.delete(k);
          try {
            this.store.remove(DISMISS_PREFIX + k);
          } catch {
            // ignored
          }
        }
        this.patch({ dismissed: next });
      })
      .catch((err) => console.error("Failed to check permissions:", err));
  };

  private checkSoon(): void {
    this.timers.push(setTimeout(this.check, RECHECK_MS));
  }

  dismiss(kind: NoticeKind): void {
    try {
      this.store.set(DISMISS_PREFIX + kind, "true");
    } catch {
      // kept in memory only
    }
    this.patch({ dismissed: new Set(this.getState().dismissed).add(kind) });
  }

  async openInputMonitoring(): Promise<void> {
    try {
      await this.deps.invoke("request_input_monitoring_access");
      await this.deps.invoke("open_input_monitoring_settings");
      this.checkSoon();
    } catch (err) {
      console.error("Failed to open Input Monitoring settings:", err);
    }
  }

  requestPermissions(): void {
    this.deps
      .invoke("request_permissions")
      .then(() => this.checkSoon())
      .catch((err) => console.error("Failed to request permissions:", err));
  }

  openMicrophoneSettings(): void {
    this.deps.invoke("open_microphone_privacy_settings").catch((err) => console.error("Failed to open microphone privacy settings:", err));
  }

  relaunch(): void {
    this.deps.invoke("relaunch_app").catch((err) => console.error("Failed to relaunch Zandrel:", err));
  }
}
