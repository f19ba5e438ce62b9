// The "update required" overlay's state: the core's view of whether this version may still
// connect, read at once and then every half minute, and the one open of the download page at a time.
import { invoke as platformInvoke, opener, type AppUpdateState, type Invoke } from "@/platform";
import { PRODUCT_PAGE_URL } from "@/api/serviceUrls";
import { Observable } from "@/lib/observable";

export const UPDATE_POLL_MS = 30_000;

export interface UpdateRequiredDeps {
  invoke: Invoke;
  openUrl(url: string): Promise<void>;
}

export interface UpdateRequiredState {
  update: AppUpdateState | null;
  /** The download page is being opened. */
  opening: boolean;
}

export class UpdateRequiredController extends Observable<UpdateRequiredState> {
  private timer: ReturnType<typeof setInterval> | null = null;
  private run = 0;

  constructor(private readonly deps: UpdateRequiredDeps = { invoke: platformInvoke, openUrl: opener.openUrl }) {
    super({ update: null, opening: false });
  }

  start(): void {
    const run = ++this.run;
    const read = () => {
      this.deps
        .invoke("get_app_update_state")
        .then((update) => {
          if (run === this.run && this.timer !== null) this.patch({ update });
        })
        .catch(() => undefined);
    };
    this.timer = setInterval(read, UPDATE_POLL_MS);
    read();
  }

  dispose(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  async openDownloadPage(): Promise<void> {
    if (this.getState().opening) return;
    this.patch({ opening: true });
    try {
      await this.deps.openUrl(PRODUCT_PAGE_URL);
    } catch (err) {
      console.error("Failed to open download page:", err);
    } finally {
      this.patch({ opening: false });
    }
  }
}
