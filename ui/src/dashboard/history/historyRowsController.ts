// The history list's row actions: the quick dictionary editor under a row, the copy button and which
// row a delete click is for. The view keeps only what it draws; the command, the checks, the texts
// and the short-lived check marks live here, so a test drives them under fake timers.
import { errorText, type Invoke, type TranscriptionRecord } from "@/platform";
import type { NotificationType } from "@/stores/notificationStore";
import { Observable } from "@/lib/observable";

/** The longest term the editor takes, as the dictionary stores it. */
export const MAX_TERM = 255;
/** How long a row shows its check mark after a save and after a copy. */
export const SAVED_MARK_MS = 1800;
export const COPIED_MARK_MS = 2000;

export interface HistoryRowsDeps {
  invoke: Invoke;
  notify(type: NotificationType, message: string): void;
  writeClipboard(text: string): Promise<void>;
}

export interface HistoryRowsState {
  /** The row whose editor is open. */
  editorId: string | null;
  misheard: string;
  correct: string;
  saving: boolean;
  editorError: string | null;
  savedId: string | null;
  copiedId: string | null;
}

const closedEditor = { editorId: null, misheard: "", correct: "", editorError: null } as const;

export class HistoryRowsController extends Observable<HistoryRowsState> {
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();
  /** The row whose delete button the last press went down on, until its click. Not drawn. */
  private deletePressedOn: string | null = null;

  constructor(private readonly deps: HistoryRowsDeps) {
    super({ ...closedEditor, saving: false, savedId: null, copiedId: null });
  }

  dispose(): void {
    this.timers.forEach(clearTimeout);
    this.timers.clear();
  }

  /** Opens the editor under a row, with the selected text (if any) as the misheard word. */
  openEditor(id: string, selection: string): void {
    this.patch({ editorId: id, misheard: selection.trim().slice(0, MAX_TERM), correct: "", editorError: null });
  }

  closeEditor(): void {
    this.patch(closedEditor);
  }

  toggleEditor(id: string, selection: () => string): void {
    if (this.getState().editorId === id) this.closeEditor();
    else this.openEditor(id, selection());
  }

  setMisheard(misheard: string): void {
    this.patch({ misheard });
  }

  setCorrect(correct: string): void {
    this.patch({ correct });
  }

  async save(id: string): Promise<void> {
    const s = this.getState();
    if (s.saving) return;
    const original = s.misheard.trim();
    const replacement = s.correct.trim();
    if (!original || !replacement) {
      this.patch({ editorError: "Original and replacement are required." });
      return;
    }
    this.patch({ saving: true, editorError: null });
    try {
      await this.deps.invoke("vocabulary_upsert", { input: { original, replacement } });
      this.patch({ ...closedEditor, savedId: id });
      this.clearLater("savedId", id, SAVED_MARK_MS);
    } catch (err) {
      this.patch({ editorError: errorText(err) || "Failed to save dictionary entry." });
    } finally {
      this.patch({ saving: false });
    }
  }

  async copy(record: TranscriptionRecord): Promise<void> {
    try {
      await this.deps.writeClipboard(record.text);
    } catch (err) {
      this.deps.notify("error", `Failed to copy text: ${errorText(err) || "Clipboard unavailable"}`);
      return;
    }
    this.patch({ copiedId: record.id });
    this.clearLater("copiedId", record.id, COPIED_MARK_MS);
  }

  /** A pointer went down on the delete button of row `id`. */
  pressDelete(id: string): void {
    this.deletePressedOn = id;
  }

  /**
   * The row a click on the delete button of row `id` deletes, or null. A delete asks for no
   * confirmation and the row below slides into the deleted one's place at once, its delete button
   * under the pointer: so the second click of a double-click (`clicks`, the browser's click count,
   * above 1 within the desktop's double-click time) deletes nothing, and a pointer's click deletes the
   * row its press began on. A click from the keyboard (a count of 0) deletes its own row.
   */
  deleteTarget(id: string, clicks: number): string | null {
    const pressed = this.deletePressedOn;
    this.deletePressedOn = null;
    if (clicks > 1) return null;
    if (clicks === 0) return id;
    return pressed ?? id;
  }

  /** Takes a row's mark away after a while, unless another row has taken it meanwhile. */
  private clearLater(key: "savedId" | "copiedId", id: string, ms: number): void {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      if (this.getState()[key] === id) this.patch({ [key]: null });
    }, ms);
    this.timers.add(timer);
  }
}
