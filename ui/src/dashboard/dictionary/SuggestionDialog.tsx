// The pop-up that offers a newly detected suggestion while the user is on any page.
import { useEffect, useState } from "react";
import { useControllerState } from "@/lib/useController";
import { BookPlus, Check, X } from "lucide-react";
import type { DictionarySuggestion, VocabularyEntry } from "@/platform";
import { Alert, Button } from "@/components/ui";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { IconTile, Spinner } from "../kit";
import { SuggestionSummary } from "./SuggestionSummary";
import { isTrusted } from "./suggestionLogic";
import { SuggestionDialogController } from "./suggestionDialogController";
import { pageDeps } from "../frame/commandDeps";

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
  const [controller] = useState(() => new SuggestionDialogController(pageDeps.invoke));
  const { text, accepting, dismissing, error } = useControllerState(controller);
  useEffect(() => controller.show(suggestion), [controller, suggestion]);
  const busy = accepting || dismissing;
  const setText = (value: string) => controller.setText(value);
  const accept = () => controller.accept({ onAccepted, onDismissed });
  const dismiss = () => controller.dismiss({ onAccepted, onDismissed });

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
