// The share dialog's commands: the figures behind the card, and copying, saving or posting the
// card. The card itself is drawn by the caller; the render starts inside the click, because the
// clipboard takes an image only while the click that asked for it is current.
import { errorText, type TranscriptionRecord, type UsageStats } from "@/platform";
import { Observable } from "@/lib/observable";
import type { CommandDeps } from "../frame/commandDeps";

export const HISTORY_FOR_STATS = 500;
export const COPIED_MS = 2_000;

export interface ShareStatsDeps extends Pick<CommandDeps, "invoke" | "notify"> {
  writeImage(png: Promise<Blob>): Promise<void>;
  openUrl(url: string): Promise<void>;
}

export interface ShareStatsState {
  stats: UsageStats | null;
  history: TranscriptionRecord[];
  loading: boolean;
  copying: boolean;
  copied: boolean;
  saving: boolean;
}

/**
 * Writes the image that `png` will resolve to. The clipboard item takes the unfinished render:
 * WebKit allows the write only while the click that asked for it is current, and that has
 * lapsed by the time the PNG is encoded. A failed render fails with the render's own error.
 */
export async function writeImage(png: Promise<Blob>): Promise<void> {
  png.catch(() => undefined); // observed below; never an unhandled rejection
  if (typeof ClipboardItem === "undefined" || !navigator.clipboard?.write) {
    await png;
    throw new Error("Image clipboard not supported on this platform");
  }
  try {
    await navigator.clipboard.write([new ClipboardItem({ "image/png": png })]);
  } catch (err) {
    await png;
    throw err;
  }
}

export class ShareStatsController extends Observable<ShareStatsState> {
  private copiedTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly deps: ShareStatsDeps) {
    super({ stats: null, history: [], loading: true, copying: false, copied: false, saving: false });
  }

  dispose(): void {
    if (this.copiedTimer) clearTimeout(this.copiedTimer);
    this.copiedTimer = null;
  }

  async load(): Promise<void> {
    this.patch({ loading: true });
    try {
      const [stats, history] = await Promise.all([
        this.deps.invoke("get_statistics"),
        this.deps.invoke("get_history", { limit: HISTORY_FOR_STATS }),
      ]);
      this.patch({ stats, history });
    } catch (err) {
      console.error("StatsView load failed:", err);
    } finally {
      this.patch({ loading: false });
    }
  }

  async copyImage(render: () => Promise<Blob>): Promise<void> {
    if (this.getState().copying) return;
    this.patch({ copying: true });
    try {
      await this.deps.writeImage(render());
      this.patch({ copied: true });
      if (this.copiedTimer) clearTimeout(this.copiedTimer);
      this.copiedTimer = setTimeout(() => this.patch({ copied: false }), COPIED_MS);
      this.deps.notify("success", "Stats card copied to clipboard.");
    } catch (err) {
      this.deps.notify("error", `Could not copy: ${errorText(err)}`);
    } finally {
      this.patch({ copying: false });
    }
  }

  async savePng(render: () => Promise<Blob>): Promise<void> {
    if (this.getState().saving) return;
    this.patch({ saving: true });
    try {
      const blob = await render();
      const bytes = Array.from(new Uint8Array(await blob.arrayBuffer()));
      const path = await this.deps.invoke("save_stats_image", { bytes });
      if (path) this.deps.notify("success", "Stats card saved.");
    } catch (err) {
      this.deps.notify("error", `Could not save: ${errorText(err)}`);
    } finally {
      this.patch({ saving: false });
    }
  }

  /** Opens the post with the card on the clipboard when the copy works, and without it when not. */
  async shareOnX(render: () => Promise<Blob>, url: string, pasteKeys: string): Promise<void> {
    let copiedImage = false;
    try {
      await this.deps.writeImage(render());
      copiedImage = true;
    } catch {
      // the post opens without the image
    }
    try {
      await this.deps.openUrl(url);
      this.deps.notify(
        "success",
        copiedImage ? `Stats card copied — paste (${pasteKeys}) into the X post.` : 'Opening X… tip: click "Copy Image" first, then paste into the post.',
      );
    } catch (err) {
      this.deps.notify("error", `Could not open browser: ${errorText(err)}`);
    }
  }
}
