// The dictionary page: the apply switch, pending suggestions, the review of automatically
// added entries and the saved terms with add, edit, search and delete.
import { useCallback, useEffect, useState } from "react";
import { BookOpenText, Check, Pencil, Plus, RefreshCw, Search, Trash2, X } from "lucide-react";
import {
  errorText,
  invoke,
  type DictionarySuggestion,
  type SuspiciousEntrySummary,
  type SuspiciousVocabularyEntry,
  type VocabularyEntry,
} from "@/platform";
import { addNotification } from "@/stores/notificationStore";
import { Alert, Badge, Button } from "@/components/ui";
import { Card } from "@/components/ui/card";
import { Input } from "@/components/ui/input";
import { Switch } from "@/components/ui/switch";
import { cn } from "@/lib/utils";
import { countText } from "../format";
import { EmptyState, PageHeader, PageSection, SectionHeader, Spinner } from "../kit";
import { useCoreEvent } from "../hooks";
import { SuggestionSummary } from "./SuggestionSummary";
import { replacementPlaceholder } from "./SuggestionDialog";
import { filterEntries, isAutoDetected, isTrusted, mergeEntry } from "./suggestionLogic";

function SuggestionsPanel({
  suggestions,
  onAccepted,
  onDismissed,
  onDismissedAll,
}: {
  suggestions: DictionarySuggestion[];
  onAccepted(id: string, entry: VocabularyEntry): void;
  onDismissed(id: string): void;
  onDismissedAll(): void;
}) {
  const [editing, setEditing] = useState<string | null>(null);
  const [text, setText] = useState("");
  const [accepting, setAccepting] = useState<string | null>(null);
  const [dismissing, setDismissing] = useState<string | null>(null);
  const [dismissingAll, setDismissingAll] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const accept = async (s: DictionarySuggestion, typed: string) => {
    const replacement = typed.trim();
    if (!replacement) {
      setError("Replacement is required.");
      return;
    }
    setAccepting(s.id);
    setError(null);
    try {
      const entry = await invoke("vocabulary_accept_suggestion", { id: s.id, replacement });
      onAccepted(s.id, entry);
      setEditing(null);
    } catch (err) {
      setError(errorText(err) || "Failed to accept suggestion.");
    } finally {
      setAccepting(null);
    }
  };
  const dismiss = async (s: DictionarySuggestion) => {
    setDismissing(s.id);
    setError(null);
    try {
      await invoke("vocabulary_dismiss_suggestion", { id: s.id });
      onDismissed(s.id);
    } catch (err) {
      setError(errorText(err) || "Failed to dismiss suggestion.");
    } finally {
      setDismissing(null);
    }
  };
  const dismissAll = async () => {
    setDismissingAll(true);
    setError(null);
    try {
      await invoke("vocabulary_dismiss_all_suggestions");
      onDismissedAll();
    } catch (err) {
      setError(errorText(err) || "Failed to dismiss suggestions.");
    } finally {
      setDismissingAll(false);
    }
  };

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
                        setError(null);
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
  const [entries, setEntries] = useState<VocabularyEntry[]>([]);
  const [autoEntries, setAutoEntries] = useState<VocabularyEntry[]>([]);
  const [suspicious, setSuspicious] = useState<SuspiciousVocabularyEntry[]>([]);
  const [summary, setSummary] = useState<SuspiciousEntrySummary[]>([]);
  const [suggestions, setSuggestions] = useState<DictionarySuggestion[]>([]);
  const [form, setForm] = useState({ original: "", replacement: "", category: "" });
  const [editingId, setEditingId] = useState<string | null>(null);
  const [formOpen, setFormOpen] = useState(false);
  const [search, setSearch] = useState("");
  const [reviewMode, setReviewMode] = useState(false);
  const [applyEnabled, setApplyEnabled] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [loadingEntries, setLoadingEntries] = useState(false);
  const [loadingAuto, setLoadingAuto] = useState(false);
  const [saving, setSaving] = useState(false);
  const [deletingId, setDeletingId] = useState<string | null>(null);
  const [removingAuto, setRemovingAuto] = useState(false);
  const [markingReviewed, setMarkingReviewed] = useState(false);
  const [removingSuspicious, setRemovingSuspicious] = useState(false);
  const [savingApply, setSavingApply] = useState(false);

  const loadEntries = useCallback(async () => {
    setLoadingEntries(true);
    try {
      setEntries(await invoke("vocabulary_list"));
    } catch (err) {
      setError(errorText(err) || "Failed to load your dictionary.");
    } finally {
      setLoadingEntries(false);
    }
  }, []);
  const loadAuto = useCallback(async () => {
    setLoadingAuto(true);
    try {
      setAutoEntries(await invoke("vocabulary_auto_detected_entries"));
    } catch (err) {
      console.error("Failed to load auto-detected entries:", err);
    } finally {
      setLoadingAuto(false);
    }
  }, []);
  const loadSuspicious = useCallback(async () => {
    await Promise.all([
      invoke("vocabulary_suspicious_entries").then(setSuspicious, (err) => console.error("Failed to load suspicious entries:", err)),
      invoke("vocabulary_suspicious_summary").then(setSummary, (err) => console.error("Failed to load suspicious summary:", err)),
    ]);
  }, []);
  const loadSuggestions = useCallback(() => {
    invoke("vocabulary_suggestions").then(setSuggestions, (err) => console.error("Failed to load suggestions:", err));
  }, []);

  useEffect(() => {
    void loadEntries();
    loadSuggestions();
    void loadAuto();
    void loadSuspicious();
    invoke("get_dictionary_enabled").then(setApplyEnabled, (err) => console.error("Failed to read dictionary setting:", err));
  }, [loadEntries, loadSuggestions, loadAuto, loadSuspicious]);
  useCoreEvent("dictionary-suggestions-updated", loadSuggestions);

  const suspiciousById = new Map(suspicious.map((s) => [s.entry.id, s]));
  const listed = filterEntries(reviewMode ? autoEntries : entries, search);

  const toggleApply = async (enabled: boolean) => {
    if (savingApply) return;
    setSavingApply(true);
    try {
      await invoke("set_dictionary_enabled", { enabled });
      setApplyEnabled(enabled);
      addNotification("success", enabled ? "Dictionary replacements on" : "Dictionary replacements off");
    } catch (err) {
      addNotification("error", `Failed to update setting: ${errorText(err)}`);
    } finally {
      setSavingApply(false);
    }
  };

  const onAccepted = (id: string, entry: VocabularyEntry) => {
    setSuggestions((list) => list.filter((s) => s.id !== id));
    setEntries((list) => mergeEntry(list, entry, false));
    if (isAutoDetected(entry)) {
      setAutoEntries((list) => {
        const i = list.findIndex((e) => e.id === entry.id);
        if (i < 0) return [entry, ...list];
        const next = [...list];
        next[i] = entry;
        return next;
      });
      void loadSuspicious();
    } else {
      void loadAuto();
      void loadSuspicious();
    }
  };

  const closeForm = () => {
    setFormOpen(false);
    setForm({ original: "", replacement: "", category: "" });
    setEditingId(null);
  };
  const saveForm = async () => {
    const original = form.original.trim();
    const replacement = form.replacement.trim();
    const category = form.category.trim();
    if (!original || !replacement) {
      setError("Original and replacement terms are required.");
      return;
    }
    setSaving(true);
    setError(null);
    try {
      const entry = await invoke("vocabulary_upsert", { input: category ? { original, replacement, category } : { original, replacement } });
      setEntries((list) => mergeEntry(list, entry));
      void loadAuto();
      void loadSuspicious();
      closeForm();
    } catch (err) {
      setError(errorText(err) || "Failed to save dictionary term.");
    } finally {
      setSaving(false);
    }
  };
  const remove = async (entry: VocabularyEntry) => {
    if (deletingId) return;
    setDeletingId(entry.id);
    try {
      await invoke("vocabulary_remove", { id: entry.id });
      setEntries((list) => list.filter((e) => e.id !== entry.id));
      setAutoEntries((list) => list.filter((e) => e.id !== entry.id));
      setSuspicious((list) => list.filter((s) => s.entry.id !== entry.id));
      invoke("vocabulary_suspicious_summary").then(setSummary, (err) => console.error("Failed to load suspicious summary:", err));
      if (editingId === entry.id) closeForm();
    } catch (err) {
      setError(errorText(err) || "Failed to delete dictionary term.");
    } finally {
      setDeletingId(null);
    }
  };
  const reloadAll = () => Promise.all([loadEntries(), loadAuto(), loadSuspicious()]);

  const markReviewed = async (risk?: string) => {
    if (markingReviewed) return;
    setError(null);
    setMarkingReviewed(true);
    try {
      await invoke("vocabulary_mark_suspicious_entries_reviewed", risk ? { risk } : {});
      await reloadAll();
      setReviewMode(false);
    } catch (err) {
      setError(errorText(err) || "Failed to mark suspicious entries as reviewed.");
    } finally {
      setMarkingReviewed(false);
    }
  };
  const removeSuspicious = async (risk: string) => {
    if (removingSuspicious) return;
    setError(null);
    if (!window.confirm(`Remove all suspicious ${risk}-risk auto-detected entries?`)) return;
    setRemovingSuspicious(true);
    try {
      await invoke("vocabulary_remove_suspicious_entries", { risk });
      await reloadAll();
      setReviewMode(false);
    } catch (err) {
      setError(errorText(err) || "Failed to remove suspicious entries.");
    } finally {
      setRemovingSuspicious(false);
    }
  };
  const removeAllAuto = async () => {
    if (removingAuto) return;
    setError(null);
    if (!window.confirm("Remove all entries created by the legacy auto-detect flow? This only removes terms categorized as auto-detected.")) return;
    setRemovingAuto(true);
    try {
      await invoke("vocabulary_remove_auto_detected_entries");
      setEntries((list) => list.filter((e) => !isAutoDetected(e)));
      setAutoEntries([]);
      setSuspicious([]);
      setSummary([]);
      setReviewMode(false);
    } catch (err) {
      setError(errorText(err) || "Failed to remove auto-detected entries.");
    } finally {
      setRemovingAuto(false);
    }
  };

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
        <SuggestionsPanel
          suggestions={suggestions}
          onAccepted={onAccepted}
          onDismissed={(id) => setSuggestions((l) => l.filter((s) => s.id !== id))}
          onDismissedAll={() => setSuggestions([])}
        />
      )}
      {count > 0 && (
        <div data-testid="review-card">
          <Alert
            tone="warning"
            title="Some entries were added automatically"
            action={
              <div className="flex flex-wrap gap-1.5">
                <Button size="sm" variant={reviewMode ? "default" : "outline"} disabled={loadingAuto} onClick={() => setReviewMode((v) => !v)}>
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
                <Search className="pointer-events-none absolute left-2 top-1/2 size-3.5 -translate-y-1/2 text-muted-foreground" />
                <Input className="w-44 pl-7" placeholder="Search terms" aria-label="Search terms" value={search} onChange={(e) => setSearch(e.target.value)} />
              </div>
              <Button size="icon" variant="outline" aria-label="Refresh dictionary" disabled={loadingEntries || loadingAuto} onClick={() => void reloadAll()}>
                <RefreshCw className={cn(loadingEntries && "animate-spin")} />
              </Button>
              {!formOpen && (
                <Button onClick={() => setFormOpen(true)}>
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
                <Input placeholder="e.g. webhook" value={form.original} disabled={editingId !== null} onChange={(e) => setForm({ ...form, original: e.target.value })} />
              </label>
              <label className="flex flex-col gap-1 text-caption font-medium">
                Replacement
                <Input placeholder="e.g. WebHook" value={form.replacement} onChange={(e) => setForm({ ...form, replacement: e.target.value })} />
              </label>
              <label className="flex flex-col gap-1 text-caption font-medium">
                Category (optional)
                <Input placeholder="e.g. product" value={form.category} onChange={(e) => setForm({ ...form, category: e.target.value })} />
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
                  <div className="flex shrink-0 gap-0.5 md:opacity-0 md:transition-opacity md:group-focus-within:opacity-100 md:group-hover:opacity-100">
                    <Button
                      size="icon"
                      variant="ghost"
                      className="size-7"
                      aria-label="Edit term"
                      title="Edit term"
                      onClick={() => {
                        setForm({ original: e.original, replacement: e.replacement, category: e.category ?? "" });
                        setEditingId(e.id);
                        setFormOpen(true);
                      }}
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
