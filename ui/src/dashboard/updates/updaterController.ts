// The dashboard's handle on the shell's updater: whether this installation can update itself,
// checks (manual or silent), download and install with progress, and the restart.
import { appInfo, errorText, processControl, updater, userAgent, type UpdateInfo, type UpdateProgress } from "@/platform";
import { addNotification, type NotificationType } from "@/stores/notificationStore";
import { recordBreadcrumb, reportError, type ScopeOptions, type TelemetryLevel } from "@/telemetry";

export const DOWNLOAD_HOST = "https://download.zandrel.app";
export const RETRY_DELAY_MS = 30_000;

export interface UpdateSupport {
  bundleType: string | null;
  canAutoUpdate: boolean;
  isLoading: boolean;
  manualDownloadLabel: string | null;
  manualDownloadUrl: string | null;
  status: string | null;
}

export interface UpdaterState {
  isChecking: boolean;
  isDownloading: boolean;
  downloadProgress: number | null;
  updateAvailable: boolean;
  updateVersion: string | null;
  updateSupport: UpdateSupport;
}

export const LOADING_SUPPORT: UpdateSupport = {
  bundleType: null,
  canAutoUpdate: false,
  isLoading: true,
  manualDownloadLabel: null,
  manualDownloadUrl: null,
  status: "Checking update support...",
};

export function supportFor(bundleType: string | null): UpdateSupport {
  if (bundleType === "deb") {
    return {
      bundleType,
      canAutoUpdate: false,
      isLoading: false,
      manualDownloadLabel: "Download latest .deb",
      manualDownloadUrl: `${DOWNLOAD_HOST}/zandrel/latest/linux/Zandrel.deb`,
      status: "This Debian install updates through your package manager.",
    };
  }
  if (bundleType === "rpm") {
    return {
      bundleType,
      canAutoUpdate: false,
      isLoading: false,
      manualDownloadLabel: "Download latest .rpm",
      manualDownloadUrl: `${DOWNLOAD_HOST}/zandrel/latest/linux/Zandrel.rpm`,
      status: "This RPM install updates through your package manager.",
    };
  }
  return { bundleType, canAutoUpdate: true, isLoading: false, manualDownloadLabel: null, manualDownloadUrl: null, status: null };
}

const NETWORK_PATTERN =
  /error sending request|sending request for url|failed to fetch|networkerror|dns|timed out|timeout|connection (refused|reset|closed)|could not (connect|resolve)|offline|unreachable|tls|certificate/i;

export function isNetworkFailure(message: string): boolean {
  return NETWORK_PATTERN.test(message);
}

/** The toast of a check that never reached the update server; the resolver's own text (with the host name) goes to the breadcrumb only. */
export const CHECK_OFFLINE_TEXT = "Update check failed: Zandrel couldn't reach the update server. Check your internet connection and try again.";

export const CROSS_VOLUME_TEXT =
  "Zandrel can't update from this location — usually a sign it's running from the installer disk image or Downloads. Drag Zandrel.app into Applications, open it from there, then update again.";

export interface UpdaterDeps {
  bundleType(): Promise<string | null>;
  version(): Promise<string>;
  check(headers: [string, string][]): Promise<UpdateInfo | null>;
  downloadAndInstall(onProgress: (p: UpdateProgress) => void): Promise<void>;
  relaunch(): Promise<void>;
  notify(type: NotificationType, message: string, duration?: number): void;
  breadcrumb(category: string, message: string, data?: Record<string, unknown>, level?: TelemetryLevel): void;
  report(error: unknown, options: ScopeOptions): void;
  userAgent(): string;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const shellUpdaterDeps: UpdaterDeps = {
  bundleType: () => appInfo.bundleType(),
  version: () => appInfo.version(),
  check: (headers) => updater.check(headers),
  downloadAndInstall: (onProgress) => updater.downloadAndInstall(onProgress),
  relaunch: () => processControl.relaunch(),
  notify: (type, message, duration) => void addNotification(type, message, duration),
  breadcrumb: recordBreadcrumb,
  report: (error, options) => void reportError(error, options),
  userAgent,
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

function platformName(ua: string): string {
  if (ua.includes("Windows")) return "windows";
  if (ua.includes("Mac")) return "macos";
  return "linux";
}

export class UpdaterController {
  private state: UpdaterState = {
    isChecking: false,
    isDownloading: false,
    downloadProgress: null,
    updateAvailable: false,
    updateVersion: null,
    updateSupport: LOADING_SUPPORT,
  };
  private listeners = new Set<() => void>();
  private handle: UpdateInfo | null = null;
  private running = false;
  private retryScheduled = false;
  private retryTimer: unknown = null;
  private headers: Promise<[string, string][]> | null = null;
  private disposed = false;

  constructor(private readonly deps: UpdaterDeps = shellUpdaterDeps) {}

  /** Asks the bundle type once; its answer fixes what this installation can do. */
  start(): void {
    this.deps
      .bundleType()
      .catch(() => null)
      .then((type) => {
        if (!this.disposed) this.patch({ updateSupport: supportFor(typeof type === "string" ? type : null) });
      });
  }

  dispose(): void {
    this.disposed = true;
    if (this.retryTimer !== null) this.deps.clearTimeout(this.retryTimer);
    this.retryTimer = null;
    this.listeners.clear();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): UpdaterState => this.state;

  private patch(p: Partial<UpdaterState>): void {
    this.state = { ...this.state, ...p };
    for (const l of [...this.listeners]) l();
  }

  private requestHeaders(): Promise<[string, string][]> {
    if (!this.headers) {
      this.headers = this.deps
        .version()
        .catch(() => "unknown")
        .then((version) => [
          ["User-Agent", `Zandrel/${version} (Zandrel Shell; ${platformName(this.deps.userAgent())})`],
          ["X-App-Name", "zandrel"],
          ["X-App-Version", version],
        ]);
    }
    return this.headers;
  }

  checkForUpdates = async (silent = false): Promise<void> => {
    const support = this.state.updateSupport;
    if (!support.canAutoUpdate) {
      if (!silent && support.status) this.deps.notify("info", support.status);
      return;
    }
    if (this.running) return;
    this.running = true;
    this.patch({ isChecking: true });
    try {
      const update = await this.deps.check(await this.requestHeaders());
      if (update) {
        this.handle = update;
        this.patch({ updateVersion: update.version, updateAvailable: true });
      } else if (!silent) {
        this.deps.notify("info", "You're on the latest version");
      }
    } catch (err) {
      const message = errorText(err);
      const offline = isNetworkFailure(message);
      if (!silent) this.deps.notify("error", offline ? CHECK_OFFLINE_TEXT : `Update check failed: ${message}`);
      if (offline) {
        this.deps.breadcrumb("updater", `update check failed (network): ${message}`, { silent, phase: "check" }, "warning");
      } else {
        this.deps.report(err, {
          level: "warning",
          category: "updater",
          tags: { "updater.silent": silent ? "true" : "false", "updater.phase": "check" },
        });
      }
      if (!this.retryScheduled && !this.disposed) {
        this.retryScheduled = true;
        this.deps.breadcrumb("updater", "scheduling single retry of failed update check", { delayMs: RETRY_DELAY_MS });
        this.retryTimer = this.deps.setTimeout(() => {
          this.retryTimer = null;
          void this.checkForUpdates(true);
        }, RETRY_DELAY_MS);
      }
    } finally {
      this.running = false;
      this.patch({ isChecking: false });
    }
  };

  confirmUpdate = async (): Promise<void> => {
    const handle = this.handle;
    if (!handle) return;
    this.patch({ isDownloading: true, downloadProgress: 0, updateAvailable: false });
    let total = 0;
    let downloaded = 0;
    try {
      await this.deps.downloadAndInstall((p) => {
        if (p.event === "Started") {
          total = p.contentLength ?? 0;
        } else if (p.event === "Progress") {
          downloaded += p.chunkLength ?? 0;
          this.patch({ downloadProgress: total > 0 ? Math.round((downloaded / total) * 100) : -1 });
        } else if (p.event === "Finished") {
          this.patch({ downloadProgress: 100 });
        }
      });
      await this.deps.relaunch();
    } catch (err) {
      const message = errorText(err);
      if (/cross-device link/i.test(message)) {
        this.deps.notify("error", CROSS_VOLUME_TEXT, 0);
        this.deps.breadcrumb("updater", `update install failed (cross-volume): ${message}`, { phase: "install" }, "warning");
      } else {
        this.deps.notify("error", `Update failed: ${message}`);
      }
      this.patch({ isDownloading: false, downloadProgress: null });
    }
  };

  dismissUpdate = (): void => {
    this.handle = null;
    this.patch({ updateAvailable: false, updateVersion: null });
  };
}
