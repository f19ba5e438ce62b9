// The pill's quick actions while it is idle: the toolbar shown on hover (the pointer over the
// pill, or the native side's hover events while the window has no pointer), the hot button the
// native side points at, the one polish run at a time, and the result card with its copy.
import { errorText, invoke as platformInvoke, listen as platformListen, type Invoke, type Listen, type Unlisten } from "@/platform";
import { recordBreadcrumb } from "@/telemetry";
import { addNotification, type NotificationType } from "@/stores/notificationStore";
import { Observable } from "@/lib/observable";
import { actionById, type QuickActionId } from "./QuickActions";
import type { ControllerSnapshot } from "./RecordingController";

export const HOVER_HIDE_MS = 150;
export const COPIED_MS = 600;

export interface QuickActionsDeps {
  invoke: Invoke;
  listen: Listen;
  notify(type: NotificationType, message: string, duration: number): void;
  breadcrumb(category: string, message: string, data?: Record<string, unknown>): void;
  writeClipboard(text: string): Promise<void>;
}

export const defaultQuickActionsDeps = (): QuickActionsDeps => ({
  invoke: platformInvoke,
  listen: platformListen,
  notify: (type, message, duration) => void addNotification(type, message, duration),
  breadcrumb: recordBreadcrumb,
  writeClipboard: (text) => navigator.clipboard.writeText(text),
});

/** What the quick actions need of the recording: its state, and the history entry of the last one. */
export interface RecordingSource {
  subscribe(listener: () => void): () => void;
  getSnapshot(): ControllerSnapshot;
  historySaved(): Promise<void>;
}

export interface QuickActionsState {
  hover: boolean;
  /** The action under way. */
  busy: QuickActionId | null;
  /** The button the native side reports the pointer over. */
  hot: QuickActionId | null;
  card: { action: QuickActionId; text: string } | null;
  copied: boolean;
}

export class QuickActionsController extends Observable<QuickActionsState> {
  private hideTimer: ReturnType<typeof setTimeout> | null = null;
  private copiedTimer: ReturnType<typeof setTimeout> | null = null;
  private stops: (() => void)[] = [];
  private run = 0;

  constructor(
    private readonly deps: QuickActionsDeps,
    private readonly recording: RecordingSource,
  ) {
    super({ hover: false, busy: null, hot: null, card: null, copied: false });
  }

  private get idle(): boolean {
    return this.recording.getSnapshot().state === "idle";
  }

  start(): void {
    const run = ++this.run;
    this.stops.push(
      this.recording.subscribe(() => {
        // A recording takes the pill: the toolbar and the card give way to it.
        if (!this.idle) {
          this.hideNow();
          if (this.getState().card) this.patch({ card: null });
        }
      }),
    );
    const keep = (p: Promise<Unlisten>) =>
      p.then((u) => (run === this.run ? this.stops.push(u) : u())).catch(() => undefined);
    keep(
      this.deps.listen("widget-hover", (payload) => {
        if (payload) {
          if (this.idle) this.showHover();
        } else this.hideLater();
      }),
    );
    keep(this.deps.listen("widget-zone-hover", (payload) => this.patch({ hot: payload === 0 ? "polish" : payload === 1 ? "enhance" : null })));
  }

  dispose(): void {
    this.run++;
    this.stops.forEach((u) => u());
    this.stops = [];
    if (this.hideTimer) clearTimeout(this.hideTimer);
    if (this.copiedTimer) clearTimeout(this.copiedTimer);
    this.hideTimer = null;
    this.copiedTimer = null;
  }

  showHover(): void {
    if (this.hideTimer) clearTimeout(this.hideTimer);
    this.hideTimer = null;
    if (!this.getState().hover) this.patch({ hover: true });
  }

  hideLater(): void {
    if (this.hideTimer) return;
    this.hideTimer = setTimeout(() => {
      this.hideTimer = null;
      this.patch({ hover: false });
    }, HOVER_HIDE_MS);
  }

  hideNow(): void {
    if (this.hideTimer) clearTimeout(this.hideTimer);
    this.hideTimer = null;
    if (this.getState().hover) this.patch({ hover: false });
  }

  async runAction(id: QuickActionId): Promise<void> {
    if (this.getState().busy !== null || !this.idle) return;
    const action = actionById(id);
    this.deps.breadcrumb("ui.click", `widget.quick_action.${id}`, { state: this.recording.getSnapshot().state });
    this.patch({ busy: id });
    try {
      // The last dictation's history entry may still be on its way: polish that one, not the one before.
      await this.recording.historySaved();
      const result = await this.deps.invoke("polish_last_transcription", { mode: action.mode });
      this.patch({ copied: false, card: { action: id, text: result.text } });
      this.deps.invoke("reveal_widget_for_notification").catch((err) => console.error("Failed to reveal widget for result card:", err));
    } catch (err) {
      console.error(`${action.label} failed:`, err);
      this.deps.notify("error", errorText(err) || `${action.label} failed — please try again`, 5000);
    } finally {
      this.patch({ busy: null });
    }
  }

  closeCard(): void {
    if (this.copiedTimer) clearTimeout(this.copiedTimer);
    this.copiedTimer = null;
    this.patch({ copied: false, card: null });
  }

  /** Copies the card's text; the card closes a moment after it says so. */
  async copyCard(): Promise<void> {
    const card = this.getState().card;
    if (!card) return;
    try {
      await this.deps.writeClipboard(card.text);
      this.patch({ copied: true });
      if (this.copiedTimer) clearTimeout(this.copiedTimer);
      this.copiedTimer = setTimeout(() => {
        this.copiedTimer = null;
        this.patch({ copied: false, card: null });
      }, COPIED_MS);
    } catch (err) {
      console.error("Failed to copy result:", err);
      this.deps.notify("error", "Copy failed — please try again", 4000);
    }
  }
}
