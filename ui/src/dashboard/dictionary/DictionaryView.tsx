// The dictionary page: the apply switch, pending suggestions, the review of automatically
// added entries and the saved terms with add, edit, search and delete.
import { useEffect, useState } from "react";
import { BookOpenText, Check, Pencil, Plus, RefreshCw, Search, Trash2, X } from "lucide-react";
import type { DictionarySuggestion } from "@/platform";
import { Alert, Badge, Button } from "@/components/ui";
import { Card } from "@/components/ui/card";
import { Input } from "@/components/ui/input";
import { Switch } from "@/components/ui/switch";
import { cn } from "@/lib/utils";
import { useControllerState, useOwnedController } from "@/lib/useController";
import { countText } from "../format";
import { EmptyState, PageHeader, PageSection, SectionHeader, Spinner } from "../kit";
import { useCoreEvent } from "../hooks";
import { SuggestionSummary } from "./SuggestionSummary";
import { replacementPlaceholder } from "./SuggestionDialog";
import { filterEntries, isAutoDetected, isTrusted } from "./suggestionLogic";
import { pageDeps } from "../frame/commandDeps";
import { DictionaryController } from "./dictionaryController";

function SuggestionsPanel({ controller, suggestions }: { controller: DictionaryController; suggestions: DictionarySuggestion[] }) {
  const { accepting, dismissing, dismissingAll, suggestionError: error } = useControllerState(controller);
  const [editing, setEditing] = useState<string | null>(null);
  const [text, setText] = useState("");
  // The panel's error line belongs to the panel: it goes when the last suggestion does.
  useEffect(() => () => controller.clearSuggestionError(), [controller]);

  const accept = async (s: DictionarySuggestion, typed: string) => {
    if (await controller.acceptSuggestion(s, typed)) setEditing(null);
  };
  const dismiss = (s: DictionarySuggestion) => controller.dismissSuggestion(s);
  const dismissAll = () => controller.dismissAllSuggestions();

  return (
    <Card className="border-l-4 border-l-sky-500 p-4" data-testid="suggestions-panel">
      <SectionHeader
        title={`Suggestions (${suggestions.length})`}
        description="Words Zandrel may have misheard — review before adding."
        actions={
          suggestions.length >= 2 && (
            <Button variant="destructiveGhost" size="sm" disabled={dismissingAll} onClick={() => void dismissAll()}>
              {dismissingAll ? <Spinner /> : <X />} Dismiss All
            </Button>
          )
        }
      />
      <div className="flex flex-col divide-y">
        {suggestions.map((s) => {
          const trusted = isTrusted(s);
          const isEditing = editing === s.id;
          const rowBusy = accepting === s.id || dismissing === s.id;
          return (
            <div key={s.id} className="py-2.5 first:pt-0" data-testid="suggestion-row">
              <div className="flex items-center gap-3">
                <div className="min-w-0 flex-1">
                  <SuggestionSummary suggestion={s} trusted={trusted} showReplacement={!isEditing} />
                </div>
                {!isEditing && (
                  <div className="flex shrink-0 items-center gap-1.5">
                    {trusted && s.suggestedReplacement !== "" && (
                      <Button size="sm" disabled={rowBusy} onClick={() => void accept(s, s.suggestedReplacement)}>
                        {accepting === s.id ? <Spinner /> : <Check />} Add
                      </Button>
                    )}
                    <Button
                      size="sm"
                      variant="outline"
                      disabled={rowBusy}
                      onClick={() => {
                        setEditing(s.id);
                        setText(trusted ? s.suggestedReplacement : "");
                        controller.clearSuggestionError();
                      }}
                    >
                      <Pencil /> {!trusted ? "Review" : s.suggestedReplacement !== "" ? "Edit" : "Set Replacement"}
                    </Button>
                    <Button
                      size="icon"
                      variant="destructiveGhost"
                      className="size-7"
                      aria-label={`Dismiss ${s.detectedWord}`}
                      disabled={rowBusy}
                      onClick={() => void dismiss(s)}
                    >
                      {dismissing === s.id ? <Spinner /> : <X />}
                    </Button>
                  </div>
                )}
              </div>
              {isEditing && (
                <div className="mt-2 flex flex-col gap-2">
                  <label className="text-caption font-medium" htmlFor={`replacement-${s.id}`}>
                    Replacement for “{s.detectedWord}”
                  </label>
                  {!trusted && <p className="text-caption text-amber-500">This suggestion is ambiguous. Confirm the replacement manually before saving it.</p>}
                  <div className="flex items-center gap-2">
                    <Input
                      id={`replacement-${s.id}`}
                      autoFocus
                      maxLength={255}
                      value={text}
                      placeholder={replacementPlaceholder(s, trusted)}
                      onChange={(e) => setText(e.target.value)}
                      onKeyDown={(e) => {
                        if (e.key === "Enter") {
                          e.preventDefault();
                          void accept(s, text);
                        } else if (e.key === "Escape") {
                          e.preventDefault();
                          setEditing(null);
                        }
                      }}
                    />
                    <Button size="sm" disabled={accepting === s.id || text.trim() === ""} onClick={() => void accept(s, text)}>
                      {accepting === s.id ? <Spinner /> : <Check />} Add to Dictionary
                    </Button>
                    <Button size="sm" variant="ghost" disabled={accepting === s.id} onClick={() => setEditing(null)}>
                      Cancel
                    </Button>
                  </div>
                </div>
              )}
            </div>
          );
        })}
      </div>
      {error && <Alert className="mt-3" tone="danger" title={error} />}
    </Card>
  );
}

const riskTone = (risk: string) => (risk === "high" ? "danger" : "warning");

export default function DictionaryView() {
  const controller = useOwnedController(() => new DictionaryController({ ...pageDeps, confirm: (text) => window.confirm(text) }));
  const {
    entries,
    autoEntries,
    suspicious,
    summary,
    suggestions,
    form,
    editingId,
    formOpen,
    reviewMode,
    applyEnabled,
    error,
    loadingEntries,
    loadingAuto,
    saving,
    deletingId,
    removingAuto,
    markingReviewed,
    savingApply,
  } = useControllerState(controller);
  const [search, setSearch] = useState("");
  useCoreEvent("dictionary-suggestions-updated", controller.loadSuggestions);

  const suspiciousById = new Map(suspicious.map((s) => [s.entry.id, s]));
  const listed = filterEntries(reviewMode ? autoEntries : entries, search);

  const toggleApply = (enabled: boolean) => controller.toggleApply(enabled);
  const closeForm = () => controller.closeForm();
  const saveForm = () => controller.saveForm();
  const remove = (entry: (typeof entries)[number]) => controller.remove(entry);
  const reloadAll = () => controller.reloadAll();
  const markReviewed = (risk?: string) => controller.markReviewed(risk);
  const removeSuspicious = (risk: string) => controller.removeSuspicious(risk);
  const removeAllAuto = () => controller.removeAllAuto();

  const count = suspicious.length;

  return (
    <PageSection>
      <PageHeader
        icon={BookOpenText}
        title="Dictionary"
        description="Fix words Zandrel gets wrong."
        actions={
          <label className="flex items-center gap-2 text-body">
            Apply to transcripts
            <Switch aria-label="Apply dictionary to transcriptions" checked={applyEnabled} disabled={savingApply} onCheckedChange={(v) => void toggleApply(v)} />
          </label>
        }
      />
      {suggestions.length > 0 && (
        <SuggestionsPanel controller={controller} suggestions={suggestions} />
      )}
      {count > 0 && (
        <div data-testid="review-card">
          <Alert
            tone="warning"
            title="Some entries were added automatically"
            action={
              <div className="flex flex-wrap gap-1.5">
                <Button size="sm" variant={reviewMode ? "default" : "outline"} disabled={loadingAuto} onClick={() => controller.toggleReviewMode()}>
                  {loadingAuto && <Spinner />} {reviewMode ? "Show all terms" : "Review"}
                </Button>
                <Button size="sm" variant="outline" disabled={markingReviewed} onClick={() => void markReviewed()}>
                  {markingReviewed && <Spinner />} Keep all
                </Button>
                <Button size="sm" variant="destructiveOutline" disabled={removingAuto} onClick={() => void removeAllAuto()}>
                  {removingAuto ? <Spinner /> : <Trash2 />} Remove all
                </Button>
              </div>
            }
            footer={
              <div className="mt-1 flex flex-col divide-y text-foreground">
                {summary.map((row) => (
                  <div key={`${row.risk}|${row.reason}`} className="flex items-center gap-2 py-2">
                    <Badge size="sm" variant={riskTone(row.risk)}>
                      {row.risk} risk
                    </Badge>
                    <span className="shrink-0 text-caption">{countText(row.count, "entry", "entries")}</span>
                    <span className="min-w-0 flex-1 truncate text-caption text-muted-foreground" title={row.reason}>
                      {row.reason}
                    </span>
                    <Button size="sm" variant="outline" onClick={() => void markReviewed(row.risk)}>
                      Keep
                    </Button>
                    <Button size="sm" variant="destructiveOutline" onClick={() => void removeSuspicious(row.risk)}>
                      Remove
                    </Button>
                  </div>
                ))}
              </div>
            }
          >
            {count === 1 ? "1 entry needs a quick review before you trust it." : `${count} entries need a quick review before you trust them.`}
          </Alert>
        </div>
      )}
      <Card className="p-4" data-testid="saved-terms">
        <SectionHeader
          title={reviewMode ? `Auto-Detected (${listed.length})` : `Saved Terms (${entries.length})`}
          actions={
            <>
              <div className="relative">
                <Search className="pointer-events-none absolute left-2 top-1/2 z-[1] size-3.5 -translate-y-1/2 text-muted-foreground" />
                <Input containerClassName="w-44" className="pl-7" placeholder="Search terms" aria-label="Search terms" value={search} onChange={(e) => setSearch(e.target.value)} />
              </div>
              <Button size="icon" variant="outline" aria-label="Refresh dictionary" disabled={loadingEntries || loadingAuto} onClick={() => void reloadAll()}>
                <RefreshCw className={cn(loadingEntries && "animate-spin")} />
              </Button>
              {!formOpen && (
                <Button onClick={() => controller.openForm()}>
                  <Plus /> Add term
                </Button>
              )}
            </>
          }
        />
        {formOpen && (
          <form
            className="mb-3 flex flex-col gap-2 rounded-[var(--radius)] border p-3"
            onSubmit={(e) => {
              e.preventDefault();
              void saveForm();
            }}
          >
            <div className="grid grid-cols-3 gap-2">
              <label className="flex flex-col gap-1 text-caption font-medium">
                Original
                <Input placeholder="e.g. webhook" value={form.original} disabled={editingId !== null} onChange={(e) => controller.editForm({ original: e.target.value })} />
              </label>
              <label className="flex flex-col gap-1 text-caption font-medium">
                Replacement
                <Input placeholder="e.g. WebHook" value={form.replacement} onChange={(e) => controller.editForm({ replacement: e.target.value })} />
              </label>
              <label className="flex flex-col gap-1 text-caption font-medium">
                Category (optional)
                <Input placeholder="e.g. product" value={form.category} onChange={(e) => controller.editForm({ category: e.target.value })} />
              </label>
            </div>
            {editingId !== null && <p className="text-caption text-muted-foreground">To rename the original term, delete this entry and create a new one.</p>}
            <div className="flex gap-2">
              <Button type="submit" disabled={saving}>
                {saving ? <Spinner /> : <Plus />} {editingId !== null ? "Save Changes" : "Add Term"}
              </Button>
              <Button type="button" variant="ghost" onClick={closeForm}>
                Cancel
              </Button>
            </div>
          </form>
        )}
        {loadingEntries && entries.length === 0 ? (
          <div className="flex items-center gap-2 py-6 text-caption text-muted-foreground">
            <Spinner /> Loading dictionary...
          </div>
        ) : listed.length === 0 ? (
          entries.length === 0 && !reviewMode ? (
            <EmptyState icon={BookOpenText} title="No terms saved yet" description='Click "Add term" to fix your first misheard word.' />
          ) : (
            <p className="py-6 text-center text-caption text-muted-foreground">{reviewMode ? "No auto-detected terms." : "No terms match your search."}</p>
          )
        ) : (
          <div className="flex flex-col divide-y">
            {listed.map((e) => {
              const flagged = suspiciousById.get(e.id);
              return (
                <div key={e.id} className="group flex items-center gap-2 py-2" title={`Updated ${new Date(e.updatedAt).toLocaleDateString()}`} data-testid="term-row">
                  {/* Both sides cut short on their own, so a long term never hides its replacement. */}
                  <div className="flex min-w-0 flex-1 items-baseline gap-1 text-body">
                    <span className="min-w-0 max-w-[60%] shrink-0 truncate font-medium">{e.original}</span>
                    <span className="shrink-0 text-muted-foreground">→</span>
                    <span className="min-w-0 truncate">{e.replacement}</span>
                  </div>
                  {e.category && (
                    <Badge size="sm" variant={isAutoDetected(e) ? "warning" : "neutral"}>
                      {e.category}
                    </Badge>
                  )}
                  {flagged && (
                    <Badge size="sm" variant={riskTone(flagged.risk)} title={flagged.reason}>
                      {flagged.risk} risk
                    </Badge>
                  )}
                  <div className="flex shrink-0 gap-0.5 md:opacity-0 md:transition-opacity md:row-focus:opacity-100 md:row-hover:opacity-100">
                    <Button
                      size="icon"
                      variant="ghost"
                      className="size-7"
                      aria-label="Edit term"
                      title="Edit term"
                      onClick={() => controller.openForm(e)}
                    >
                      <Pencil />
                    </Button>
                    <Button size="icon" variant="destructiveGhost" className="size-7" aria-label="Delete term" title="Delete term" onClick={() => void remove(e)}>
                      {deletingId === e.id ? <Spinner /> : <Trash2 />}
                    </Button>
                  </div>
                </div>
              );
            })}
          </div>
        )}
      </Card>
      {error && <Alert tone="danger" title={error} />}
    </PageSection>
  );
}
