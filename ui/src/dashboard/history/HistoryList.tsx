// The list of transcriptions with quick dictionary add, copy and delete per row.
import { useMemo } from "react";
import { ArrowRight, BookMarked, Check, Copy, Mic, Trash2 } from "lucide-react";
import type { DictionarySuggestion, TranscriptionRecord } from "@/platform";
import { Button } from "@/components/ui";
import { Card } from "@/components/ui/card";
import { Input } from "@/components/ui/input";
import { cn } from "@/lib/utils";
import { EmptyState, Spinner } from "../kit";
import { countText, recordTimeText } from "../format";
import { useControllerState, useOwnedController } from "@/lib/useController";
import { pageDeps } from "../frame/commandDeps";
import { highlightPieces, suggestionWordSet } from "./highlight";
import { HistoryRowsController, MAX_TERM } from "./historyRowsController";

function HighlightedText({ text, words }: { text: string; words: Set<string> | null }) {
  if (!words || words.size === 0) return <>{text}</>;
  const pieces = highlightPieces(text, words);
  if (!pieces.some((p) => p.highlighted)) return <>{text}</>;
  return (
    <>
      {pieces.map((p, i) =>
        p.highlighted ? (
          <mark key={i} className="wavy-highlight rounded-sm bg-primary/15 text-inherit" title="Auto-detected — open Dictionary to review">
            {p.text}
          </mark>
        ) : (
          <span key={i}>{p.text}</span>
        ),
      )}
    </>
  );
}

function rowTooltip(r: TranscriptionRecord): string | undefined {
  const parts: string[] = [];
  if (r.transcription_ms !== null && r.transcription_ms !== undefined) parts.push(`${r.transcription_ms}ms`);
  if (r.model) parts.push(r.model);
  return parts.length ? parts.join(" · ") : undefined;
}

export function HistoryList({
  records,
  loading,
  onDelete,
  suggestions = [],
}: {
  records: TranscriptionRecord[];
  loading: boolean;
  onDelete(id: string): void;
  suggestions?: DictionarySuggestion[];
}) {
  const rows = useOwnedController(
    () => new HistoryRowsController({ ...pageDeps, writeClipboard: (text) => navigator.clipboard.writeText(text) }),
  );
  const { copiedId, editorId, misheard, correct, saving, editorError, savedId } = useControllerState(rows);

  const words = useMemo(
    () => (suggestions.length ? suggestionWordSet(suggestions.map((s) => s.detectedWord)) : null),
    [suggestions],
  );

  if (loading) {
    return (
      <Card className="divide-y" data-testid="history-loading">
        {[0, 1, 2].map((i) => (
          <div key={i} className="h-14 animate-pulse bg-muted/30" />
        ))}
      </Card>
    );
  }
  if (records.length === 0) {
    return <EmptyState icon={Mic} title="No transcriptions yet" description="Hold your shortcut in any app to dictate — it'll show up here." />;
  }

  const closeEditor = () => rows.closeEditor();
  const selectedText = () => window.getSelection()?.toString() ?? "";

  return (
    <Card className="divide-y" data-testid="history-list">
      {records.map((r) => (
        <div key={r.id} data-history-item className="group" data-testid="history-row">
          <div className="flex items-center gap-3 px-4 py-2.5">
            <div className="min-w-0 flex-1">
              <div className="transcription-preview truncate text-body" title={rowTooltip(r)}>
                <HighlightedText text={r.text} words={words} />
              </div>
              <div className="text-caption text-muted-foreground">
                {recordTimeText(r.timestamp)} · {countText(r.word_count, "word", "words")} · {r.duration_seconds}s
              </div>
            </div>
            <div className="flex shrink-0 items-center gap-0.5 md:opacity-0 md:transition-opacity md:row-hover:opacity-100 md:row-focus:opacity-100">
              <button
                type="button"
                aria-label="Quick add dictionary entry"
                title="Quick add dictionary entry"
                className="flex size-7 cursor-pointer items-center justify-center rounded-md text-muted-foreground hover:bg-accent hover:text-accent-foreground"
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => rows.toggleEditor(r.id, selectedText)}
              >
                {savedId === r.id ? <Check className="size-3.5 text-emerald-500" /> : <BookMarked className="size-3.5" />}
              </button>
              <button
                type="button"
                aria-label="Copy text"
                title="Copy text"
                className="flex size-7 cursor-pointer items-center justify-center rounded-md text-muted-foreground hover:bg-accent hover:text-accent-foreground"
                onClick={() => void rows.copy(r)}
              >
                {copiedId === r.id ? <Check className="size-3.5 text-emerald-500" /> : <Copy className="size-3.5" />}
              </button>
              <button
                type="button"
                aria-label="Delete transcription"
                title="Delete transcription"
                className="flex size-7 cursor-pointer items-center justify-center rounded-md text-muted-foreground hover:bg-destructive/10 hover:text-destructive"
                onPointerDown={() => rows.pressDelete(r.id)}
                onClick={(e) => {
                  const id = rows.deleteTarget(r.id, e.detail);
                  if (id !== null) onDelete(id);
                }}
              >
                <Trash2 className="size-3.5" />
              </button>
            </div>
          </div>
          {editorId === r.id && (
            <div className="mx-4 mb-3 rounded-[var(--radius)] border p-3" data-testid="quick-add-editor">
              <form
                className="flex flex-wrap items-center gap-2"
                onSubmit={(e) => {
                  e.preventDefault();
                  void rows.save(r.id);
                }}
              >
                <Input
                  aria-label="Misheard word"
                  placeholder="Misheard word"
                  maxLength={MAX_TERM}
                  value={misheard}
                  onChange={(e) => rows.setMisheard(e.target.value)}
                  containerClassName="w-40 flex-1"
                />
                <ArrowRight aria-label="→" className="size-3.5 text-muted-foreground" />
                <Input
                  aria-label="Correct word"
                  placeholder="Correct word"
                  maxLength={MAX_TERM}
                  value={correct}
                  onChange={(e) => rows.setCorrect(e.target.value)}
                  containerClassName="w-40 flex-1"
                />
                <Button type="submit" size="sm" disabled={saving}>
                  {saving ? <Spinner /> : <BookMarked />} Save
                </Button>
                <Button type="button" size="sm" variant="ghost" disabled={saving} onClick={closeEditor}>
                  Cancel
                </Button>
              </form>
              {editorError && <p className={cn("mt-2 text-caption text-destructive")}>{editorError}</p>}
            </div>
          )}
        </div>
      ))}
    </Card>
  );
}
