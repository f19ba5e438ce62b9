// The dictionary page's command sequences: the saved terms, the automatically added entries and
// their review, the pending suggestions, the apply switch and the term form. Failures of the
// page's own actions show in its error line; the switch reports through a notification.
import {
  errorText,
  type DictionarySuggestion,
  type SuspiciousEntrySummary,
  type SuspiciousVocabularyEntry,
  type VocabularyEntry,
} from "@/platform";
import { Observable } from "@/lib/observable";
import type { CommandDeps } from "../frame/commandDeps";
import { announceSuggestionsSettled } from "../frame/suggestionsSettled";
import { isAutoDetected, mergeEntry } from "./suggestionLogic";

export interface DictionaryDeps extends CommandDeps {
  /** Asks the user to confirm a removal; false leaves everything as it is. */
  confirm(text: string): boolean;
}

export interface TermForm {
  original: string;
  replacement: string;
  category: string;
}

const EMPTY_FORM: TermForm = { original: "", replacement: "", category: "" };

export interface DictionaryState {
  entries: VocabularyEntry[];
  autoEntries: VocabularyEntry[];
  suspicious: SuspiciousVocabularyEntry[];
  summary: SuspiciousEntrySummary[];
  suggestions: DictionarySuggestion[];
  form: TermForm;
  editingId: string | null;
  formOpen: boolean;
  reviewMode: boolean;
  applyEnabled: boolean;
  error: string | null;
  loadingEntries: boolean;
  loadingAuto: boolean;
  saving: boolean;
  deletingId: string | null;
  removingAuto: boolean;
  markingReviewed: boolean;
  removingSuspicious: boolean;
  savingApply: boolean;
  /** The suggestion panel's actions under way and its own error line. */
  accepting: string | null;
  dismissing: string | null;
  dismissingAll: boolean;
  suggestionError: string | null;
}

export const REMOVE_AUTO_CONFIRM =
  "Remove all entries created by the legacy auto-detect flow? This only removes terms categorized as auto-detected.";

export const removeSuspiciousConfirm = (risk: string) => `Remove all suspicious ${risk}-risk auto-detected entries?`;

export class DictionaryController extends Observable<DictionaryState> {
  constructor(private readonly deps: DictionaryDeps) {
    super({
      entries: [],
      autoEntries: [],
      suspicious: [],
      summary: [],
      suggestions: [],
      form: EMPTY_FORM,
      editingId: null,
      formOpen: false,
      reviewMode: false,
      applyEnabled: true,
      error: null,
      loadingEntries: false,
      loadingAuto: false,
      saving: false,
      deletingId: null,
      removingAuto: false,
      markingReviewed: false,
      removingSuspicious: false,
      savingApply: false,
      accepting: null,
      dismissing: null,
      dismissingAll: false,
      suggestionError: null,
    });
  }

  start(): void {
    void this.loadEntries();
    this.loadSuggestions();
    void this.loadAuto();
    void this.loadSuspicious();
    this.deps.invoke("get_dictionary_enabled").then(
      (applyEnabled) => this.patch({ applyEnabled }),
      (err) => console.error("Failed to read dictionary setting:", err),
    );
  }

  async loadEntries(): Promise<void> {
    this.patch({ loadingEntries: true });
    try {
      this.patch({ entries: await this.deps.invoke("vocabulary_list") });
    } catch (err) {
      this.patch({ error: errorText(err) || "Failed to load your dictionary." });
    } finally {
      this.patch({ loadingEntries: false });
    }
  }

  async loadAuto(): Promise<void> {
    this.patch({ loadingAuto: true });
    try {
      this.patch({ autoEntries: await this.deps.invoke("vocabulary_auto_detected_entries") });
    } catch (err) {
      console.error("Failed to load auto-detected entries:", err);
    } finally {
      this.patch({ loadingAuto: false });
    }
  }

  private loadSummary(): Promise<void> {
    return this.deps.invoke("vocabulary_suspicious_summary").then(
      (summary) => this.patch({ summary }),
      (err) => console.error("Failed to load suspicious summary:", err),
    );
  }

  async loadSuspicious(): Promise<void> {
    await Promise.all([
      this.deps.invoke("vocabulary_suspicious_entries").then(
        (suspicious) => this.patch({ suspicious }),
        (err) => console.error("Failed to load suspicious entries:", err),
      ),
      this.loadSummary(),
    ]);
  }

  /** Also run when the core says the suggestions changed. */
  loadSuggestions = (): void => {
    this.deps.invoke("vocabulary_suggestions").then(
      (suggestions) => this.patch({ suggestions }),
      (err) => console.error("Failed to load suggestions:", err),
    );
  };

  reloadAll(): Promise<unknown> {
    return Promise.all([this.loadEntries(), this.loadAuto(), this.loadSuspicious()]);
  }

  async toggleApply(enabled: boolean): Promise<void> {
    if (this.getState().savingApply) return;
    this.patch({ savingApply: true });
    try {
      await this.deps.invoke("set_dictionary_enabled", { enabled });
      this.patch({ applyEnabled: enabled });
      this.deps.notify("success", enabled ? "Dictionary replacements on" : "Dictionary replacements off");
    } catch (err) {
      this.deps.notify("error", `Failed to update setting: ${errorText(err)}`);
    } finally {
      this.patch({ savingApply: false });
    }
  }

  // ---- suggestions

  private accepted(id: string, entry: VocabularyEntry): void {
    this.patch((s) => ({ suggestions: s.suggestions.filter((x) => x.id !== id), entries: mergeEntry(s.entries, entry, false) }));
    announceSuggestionsSettled();
    if (isAutoDetected(entry)) {
      this.patch((s) => {
        const i = s.autoEntries.findIndex((e) => e.id === entry.id);
        if (i < 0) return { autoEntries: [entry, ...s.autoEntries] };
        const next = [...s.autoEntries];
        next[i] = entry;
        return { autoEntries: next };
      });
      void this.loadSuspicious();
    } else {
      void this.loadAuto();
      void this.loadSuspicious();
    }
  }

  /** Adds a suggestion with the typed replacement; resolves with whether it was added. */
  async acceptSuggestion(s: DictionarySuggestion, typed: string): Promise<boolean> {
    const replacement = typed.trim();
    if (!replacement) {
      this.patch({ suggestionError: "Replacement is required." });
      return false;
    }
    this.patch({ accepting: s.id, suggestionError: null });
    try {
      const entry = await this.deps.invoke("vocabulary_accept_suggestion", { id: s.id, replacement });
      this.accepted(s.id, entry);
      return true;
    } catch (err) {
      this.patch({ suggestionError: errorText(err) || "Failed to accept suggestion." });
      return false;
    } finally {
      this.patch({ accepting: null });
    }
  }

  async dismissSuggestion(s: DictionarySuggestion): Promise<void> {
    this.patch({ dismissing: s.id, suggestionError: null });
    try {
      await this.deps.invoke("vocabulary_dismiss_suggestion", { id: s.id });
      this.patch((st) => ({ suggestions: st.suggestions.filter((x) => x.id !== s.id) }));
      announceSuggestionsSettled();
    } catch (err) {
      this.patch({ suggestionError: errorText(err) || "Failed to dismiss suggestion." });
    } finally {
      this.patch({ dismissing: null });
    }
  }

  async dismissAllSuggestions(): Promise<void> {
    this.patch({ dismissingAll: true, suggestionError: null });
    try {
      await this.deps.invoke("vocabulary_dismiss_all_suggestions");
      this.patch({ suggestions: [] });
      announceSuggestionsSettled();
    } catch (err) {
      this.patch({ suggestionError: errorText(err) || "Failed to dismiss suggestions." });
    } finally {
      this.patch({ dismissingAll: false });
    }
  }

  clearSuggestionError(): void {
    this.patch({ suggestionError: null });
  }

  // ---- the term form

  openForm(entry?: VocabularyEntry): void {
    if (entry) {
      this.patch({ form: { original: entry.original, replacement: entry.replacement, category: entry.category ?? "" }, editingId: entry.id, formOpen: true });
    } else {
      this.patch({ formOpen: true });
    }
  }

  editForm(patch: Partial<TermForm>): void {
    this.patch((s) => ({ form: { ...s.form, ...patch } }));
  }

  closeForm(): void {
    this.patch({ formOpen: false, form: EMPTY_FORM, editingId: null });
  }

  async saveForm(): Promise<void> {
    const { form } = this.getState();
    const original = form.original.trim();
    const replacement = form.replacement.trim();
    const category = form.category.trim();
    if (!original || !replacement) {
      this.patch({ error: "Original and replacement terms are required." });
      return;
    }
    this.patch({ saving: true, error: null });
    try {
      const entry = await this.deps.invoke("vocabulary_upsert", { input: category ? { original, replacement, category } : { original, replacement } });
      this.patch((s) => ({ entries: mergeEntry(s.entries, entry) }));
      void this.loadAuto();
      void this.loadSuspicious();
      // Keys that reached the form after the click stay in it, so they can be saved too: as a change
      // of the term just stored, or as a new term where its original was still being typed.
      const now = this.getState().form;
      if (now === form) this.closeForm();
      else this.patch({ editingId: now.original.trim() === original ? entry.id : null });
    } catch (err) {
      this.patch({ error: errorText(err) || "Failed to save dictionary term." });
    } finally {
      this.patch({ saving: false });
    }
  }

  async remove(entry: VocabularyEntry): Promise<void> {
    if (this.getState().deletingId) return;
    this.patch({ deletingId: entry.id });
    try {
      await this.deps.invoke("vocabulary_remove", { id: entry.id });
      this.patch((s) => ({
        entries: s.entries.filter((e) => e.id !== entry.id),
        autoEntries: s.autoEntries.filter((e) => e.id !== entry.id),
        suspicious: s.suspicious.filter((x) => x.entry.id !== entry.id),
      }));
      void this.loadSummary();
      if (this.getState().editingId === entry.id) this.closeForm();
    } catch (err) {
      this.patch({ error: errorText(err) || "Failed to delete dictionary term." });
    } finally {
      this.patch({ deletingId: null });
    }
  }

  // ---- review of automatically added entries

  toggleReviewMode(): void {
    this.patch((s) => ({ reviewMode: !s.reviewMode }));
  }

  async markReviewed(risk?: string): Promise<void> {
    if (this.getState().markingReviewed) return;
    this.patch({ error: null, markingReviewed: true });
    try {
      await this.deps.invoke("vocabulary_mark_suspicious_entries_reviewed", risk ? { risk } : {});
      await this.reloadAll();
      this.patch({ reviewMode: false });
    } catch (err) {
      this.patch({ error: errorText(err) || "Failed to mark suspicious entries as reviewed." });
    } finally {
      this.patch({ markingReviewed: false });
    }
  }

  async removeSuspicious(risk: string): Promise<void> {
    if (this.getState().removingSuspicious) return;
    this.patch({ error: null });
    if (!this.deps.confirm(removeSuspiciousConfirm(risk))) return;
    this.patch({ removingSuspicious: true });
    try {
      await this.deps.invoke("vocabulary_remove_suspicious_entries", { risk });
      await this.reloadAll();
      this.patch({ reviewMode: false });
    } catch (err) {
      this.patch({ error: errorText(err) || "Failed to remove suspicious entries." });
    } finally {
      this.patch({ removingSuspicious: false });
    }
  }

  async removeAllAuto(): Promise<void> {
    if (this.getState().removingAuto) return;
    this.patch({ error: null });
    if (!this.deps.confirm(REMOVE_AUTO_CONFIRM)) return;
    this.patch({ removingAuto: true });
    try {
      await this.deps.invoke("vocabulary_remove_auto_detected_entries");
      this.patch((s) => ({
        entries: s.entries.filter((e) => !isAutoDetected(e)),
        autoEntries: [],
        suspicious: [],
        summary: [],
        reviewMode: false,
      }));
    } catch (err) {
      this.patch({ error: errorText(err) || "Failed to remove auto-detected entries." });
    } finally {
      this.patch({ removingAuto: false });
    }
  }
}
