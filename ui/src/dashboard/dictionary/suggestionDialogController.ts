// The suggestion pop-up's commands: add the shown suggestion with the typed replacement, or
// dismiss it. While one of them runs the pop-up stays; on success the frame moves to the next.
import { errorText, type DictionarySuggestion, type Invoke, type VocabularyEntry } from "@/platform";
import { Observable } from "@/lib/observable";
import { isTrusted } from "./suggestionLogic";

export interface SuggestionDialogState {
  text: string;
  accepting: boolean;
  dismissing: boolean;
  error: string | null;
}

export interface SuggestionOutcome {
  onAccepted(id: string, entry: VocabularyEntry): void;
  onDismissed(id: string): void;
}

export class SuggestionDialogController extends Observable<SuggestionDialogState> {
  private suggestion: DictionarySuggestion | null = null;

  constructor(private readonly invoke: Invoke) {
    super({ text: "", accepting: false, dismissing: false, error: null });
  }

  /** A new suggestion (or none): a trusted one comes with its replacement filled in. */
  show(suggestion: DictionarySuggestion | null): void {
    this.suggestion = suggestion;
    this.patch({ text: suggestion && isTrusted(suggestion) ? suggestion.suggestedReplacement : "", accepting: false, dismissing: false, error: null });
  }

  setText(text: string): void {
    this.patch({ text });
  }

  busy(): boolean {
    const s = this.getState();
    return s.accepting || s.dismissing;
  }

  async accept(outcome: SuggestionOutcome): Promise<void> {
    const suggestion = this.suggestion;
    if (!suggestion || this.busy()) return;
    const replacement = this.getState().text.trim();
    if (!replacement) {
      this.patch({ error: "Replacement is required." });
      return;
    }
    this.patch({ accepting: true, error: null });
    try {
      const entry = await this.invoke("vocabulary_accept_suggestion", { id: suggestion.id, replacement });
      outcome.onAccepted(suggestion.id, entry);
    } catch (err) {
      this.patch({ error: errorText(err) || "Failed to add to dictionary.", accepting: false });
    }
  }

  async dismiss(outcome: SuggestionOutcome): Promise<void> {
    const suggestion = this.suggestion;
    if (!suggestion || this.busy()) return;
    this.patch({ dismissing: true, error: null });
    try {
      await this.invoke("vocabulary_dismiss_suggestion", { id: suggestion.id });
      outcome.onDismissed(suggestion.id);
    } catch (err) {
      this.patch({ error: errorText(err) || "Failed to dismiss suggestion.", dismissing: false });
    }
  }
}
