// The pop-up that offers a newly detected suggestion while the user is on any page.
import { useEffect, useState } from "react";
import { BookPlus, Check, X } from "lucide-react";
import { errorText, invoke, type DictionarySuggestion, type VocabularyEntry } from "@/platform";
import { Alert, Button } from "@/components/ui";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { IconTile, Spinner } from "../kit";
import { SuggestionSummary } from "./SuggestionSummary";
import { isTrusted } from "./suggestionLogic";

export function replacementPlaceholder(s: DictionarySuggestion, trusted: boolean): string {
  return !trusted && s.suggestedReplacement ? `Suggested: ${s.suggestedReplacement}` : "Enter the correct form";
}

export function SuggestionDialog({
  suggestion,
  onAccepted,
  onDismissed,
  onClosed,
}: {
  suggestion: DictionarySuggestion | null;
  onAccepted(id: string, entry: VocabularyEntry): void;
  onDismissed(id: string): void;
  onClosed(): void;
}) {
  const trusted = suggestion ? isTrusted(suggestion) : false;
  const [text, setText] = useState("");
  const [accepting, setAccepting] = useState(false);
  const [dismissing, setDismissing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    setText(suggestion && isTrusted(suggestion) ? suggestion.suggestedReplacement : "");
    setAccepting(false);
    setDismissing(false);
    setError(null);
  }, [suggestion]);
  const busy = accepting || dismissing;

  const accept = async () => {
    if (!suggestion || busy) return;
    const replacement = text.trim();
    if (!replacement) {
      setError("Replacement is required.");
      return;
    }
    setAccepting(true);
    setError(null);
    try {
      const entry = await invoke("vocabulary_accept_suggestion", { id: suggestion.id, replacement });
      onAccepted(suggestion.id, entry);
    } catch (err) {
      setError(errorText(err) || "Failed to add to dictionary.");
      setAccepting(false);
    }
  };
  const dismiss = async () => {
    if (!suggestion || busy) return;
    setDismissing(true);
    setError(null);
    try {
      await invoke("vocabulary_dismiss_suggestion", { id: suggestion.id });
      onDismissed(suggestion.id);
    } catch (err) {
      setError(errorText(err) || "Failed to dismiss suggestion.");
      setDismissing(false);
    }
  };

  return (
    <Dialog
      open={suggestion !== null}
      onOpenChange={(open) => {
        if (!open && !busy) onClosed();
      }}
    >
      {suggestion && (
        <DialogContent showCloseButton={false} data-testid="suggestion-dialog" onEscapeKeyDown={(e) => busy && e.preventDefault()} onInteractOutside={(e) => busy && e.preventDefault()}>
          <div className="flex items-center gap-3">
            <IconTile icon={BookPlus} />
            <div>
              <DialogTitle>Dictionary Suggestion</DialogTitle>
              <DialogDescription>Zandrel detected a word that may need a dictionary entry.</DialogDescription>
            </div>
          </div>
          <div className="rounded-[var(--radius)] border p-3">
            <SuggestionSummary suggestion={suggestion} trusted={trusted} />
          </div>
          <label className="text-caption font-medium" htmlFor="suggestion-replacement">
            Replacement
          </label>
          {!trusted && (
            <p className="text-caption text-amber-500">This suggestion is not high-confidence. Review and type the intended replacement before accepting it.</p>
          )}
          <Input
            id="suggestion-replacement"
            autoFocus
            maxLength={255}
            disabled={busy}
            value={text}
            placeholder={replacementPlaceholder(suggestion, trusted)}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void accept();
              }
            }}
          />
          {error && <Alert tone="danger" title={error} />}
          <div className="mt-2 flex justify-end gap-2">
            <Button variant="destructiveGhost" disabled={busy} onClick={() => void dismiss()}>
              {dismissing ? <Spinner /> : <X />} Dismiss
            </Button>
            <Button disabled={busy || text.trim() === ""} onClick={() => void accept()}>
              {accepting ? <Spinner /> : <Check />} Add to Dictionary
            </Button>
          </div>
        </DialogContent>
      )}
    </Dialog>
  );
}
