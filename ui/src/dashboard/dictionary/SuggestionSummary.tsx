import { Zap } from "lucide-react";
import type { DictionarySuggestion } from "@/platform";
import { Badge } from "@/components/ui";
import { cn } from "@/lib/utils";
import { confidenceText, reasonLabel } from "./suggestionLogic";

export function SuggestionSummary({
  suggestion,
  trusted,
  showReplacement = true,
}: {
  suggestion: DictionarySuggestion;
  trusted: boolean;
  showReplacement?: boolean;
}) {
  const { label, tone } = reasonLabel(suggestion.reason);
  const text = confidenceText(suggestion);
  return (
    <div className="min-w-0">
      <div className="truncate text-body font-semibold">
        “{suggestion.detectedWord}”
        {showReplacement && suggestion.suggestedReplacement !== "" && (
          <>
            {" "}
            <span className="text-muted-foreground">→</span>{" "}
            <span className={cn(trusted ? "text-primary" : "text-muted-foreground")}>{suggestion.suggestedReplacement}</span>
          </>
        )}
      </div>
      <div className="flex flex-wrap items-center gap-1.5 text-caption text-muted-foreground" title={text}>
        <span>{text}</span>
        <Badge size="sm" variant={tone}>
          {suggestion.reason === "whisperKnownFailure" && <Zap className="size-2.5" />}
          {label}
        </Badge>
        <span>{suggestion.occurrenceCount}x</span>
      </div>
    </div>
  );
}
