// Page data shared by the home and history pages and the suggestion pop-up: statistics,
// the newest 100 history records and the pending suggestions, reloaded on the core's events.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { errorText, invoke, pageResumed, type DictionarySuggestion, type TranscriptionRecord, type UsageStats } from "@/platform";
import { addNotification } from "@/stores/notificationStore";
import { advanceQueue, closeQueue, emptyQueue, receiveSuggestions, seedKnown, type SuggestionQueueState } from "./frameLogic";
import { announceSuggestionsSettled } from "./suggestionsSettled";
import { readResume, resumedQueue } from "./resume";

export const HISTORY_LIMIT = 100;

export interface PageDataState {
  statistics: UsageStats | null;
  history: TranscriptionRecord[];
  statisticsLoading: boolean;
  historyLoading: boolean;
  suggestions: DictionarySuggestion[];
  queue: SuggestionQueueState;
  exporting: boolean;
}

const initial = (): PageDataState => ({
  statistics: null,
  history: [],
  statisticsLoading: true,
  historyLoading: true,
  suggestions: [],
  // A resumed page knows what its earlier page had seen: what came since pops up.
  queue: resumedQueue(readResume(pageResumed()).seenSuggestions, emptyQueue()),
  exporting: false,
});

export const pageDataStore = createStore<PageDataState>()(() => initial());

export function resetPageData(): void {
  pageDataStore.setState(initial(), true);
}

export function usePageData<T>(selector: (s: PageDataState) => T): T {
  return useStore(pageDataStore, selector);
}

const set = (patch: Partial<PageDataState> | ((s: PageDataState) => Partial<PageDataState>)) => pageDataStore.setState(patch);

/**
 * Reads statistics, history and suggestions in parallel; each failure keeps the old value. Silent, the
 * lists keep what they show meanwhile (no placeholders). The page's start reads with it ahead of the
 * pages, while the welcome screen shows.
 */
export async function reloadPageData(silent = false): Promise<void> {
  if (!silent) set({ statisticsLoading: true, historyLoading: true });
  const stats = invoke("get_statistics")
    .then((statistics) => set({ statistics }))
    .catch((err) => console.error("Failed to load statistics:", err))
    .finally(() => {
      if (!silent) set({ statisticsLoading: false });
    });
  const history = invoke("get_history", { limit: HISTORY_LIMIT })
    .then((records) => set({ history: records }))
    .catch((err) => console.error("Failed to load history:", err))
    .finally(() => {
      if (!silent) set({ historyLoading: false });
    });
  const suggestions = invoke("vocabulary_suggestions")
    .then((list) => set((s) => ({ suggestions: list, queue: seedKnown(s.queue, list) })))
    .catch(() => undefined);
  await Promise.all([stats, history, suggestions]);
}

/** Deletes one record: the list drops it without a reload, the statistics are read again. */
export async function deleteHistoryRecord(id: string): Promise<void> {
  try {
    await invoke("delete_history_record", { id });
  } catch (err) {
    console.error("Failed to delete record:", err);
    return;
  }
  set((s) => ({ history: s.history.filter((r) => r.id !== id) }));
  try {
    set({ statistics: await invoke("get_statistics") });
  } catch (err) {
    console.error("Failed to reload statistics:", err);
  }
}

export function exportToastText(count: number): string {
  return `Exported ${count} transcription${count === 1 ? "" : "s"} to CSV.`;
}

export async function exportHistory(): Promise<void> {
  const { exporting, history } = pageDataStore.getState();
  if (exporting || history.length === 0) return;
  set({ exporting: true });
  try {
    const result = await invoke("export_history");
    if (!result.path) return;
    addNotification("success", exportToastText(result.record_count));
  } catch (err) {
    addNotification("error", `Failed to export history: ${errorText(err)}`);
  } finally {
    set({ exporting: false });
  }
}

/** Clears the stored history, then reloads with placeholders. A failure is shown. */
export async function clearHistory(): Promise<void> {
  try {
    await invoke("clear_history");
  } catch (err) {
    addNotification("error", `Failed to clear history: ${errorText(err) || "Unknown error"}`);
    return;
  }
  await reloadPageData(false);
}

/** The core found new suggestions: the list is read again and the new ones queue for the pop-up. */
export async function receiveNewSuggestions(): Promise<void> {
  try {
    const list = await invoke("vocabulary_suggestions");
    set((s) => ({ suggestions: list, queue: receiveSuggestions(s.queue, list) }));
  } catch {
    // the next event or reload reads them again
  }
}

/** The pop-up's suggestion was added or dismissed: it leaves the list and the next one shows. */
export function settleSuggestion(id: string): void {
  set((s) => ({ suggestions: s.suggestions.filter((x) => x.id !== id), queue: advanceQueue(s.queue) }));
  announceSuggestionsSettled();
}

/** The pop-up was closed: the suggestions still queued wait for the next ones to arrive. */
export function closeSuggestion(): void {
  set((s) => ({ queue: closeQueue(s.queue) }));
}
