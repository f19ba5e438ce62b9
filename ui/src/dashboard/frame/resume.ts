// What the dashboard keeps of itself for a page the shell makes again after the window's web process
// ended (the shell ends the process of a dashboard left hidden a while, and a crash ends it too): the
// page shown, the sidebar's state and the suggestions already seen, so the page comes back as it was
// left rather than as at a launch. Kept in the window's local storage as they change; read back only
// by a page the shell says is resumed.
import type { SuggestionQueueState } from "./frameLogic";
import type { PageId } from "./pages";

export const RESUME_KEY = "zandrel-dashboard-resume";

export interface DashboardResume {
  page: PageId;
  collapsed: boolean;
  /** Suggestions the page had shown or found pending; those that came since pop up. */
  seenSuggestions: string[];
}

const PAGE_IDS: readonly string[] = ["home", "history", "dictionary", "shortcuts", "settings"];

function storageOf(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

function parse(text: string | null): Partial<DashboardResume> {
  if (text === null) return {};
  try {
    const v: unknown = JSON.parse(text);
    if (typeof v !== "object" || v === null) return {};
    const o = v as Record<string, unknown>;
    const out: Partial<DashboardResume> = {};
    if (typeof o.page === "string" && PAGE_IDS.includes(o.page)) out.page = o.page as PageId;
    if (typeof o.collapsed === "boolean") out.collapsed = o.collapsed;
    if (Array.isArray(o.seenSuggestions) && o.seenSuggestions.every((id) => typeof id === "string"))
      out.seenSuggestions = o.seenSuggestions as string[];
    return out;
  } catch {
    return {};
  }
}

/** What the page left kept, for a resumed page; nothing for any other. */
export function readResume(resumed: boolean, storage: Storage | null = storageOf()): Partial<DashboardResume> {
  if (!resumed || storage === null) return {};
  try {
    return parse(storage.getItem(RESUME_KEY));
  } catch {
    return {};
  }
}

/** Keeps `patch` beside what is kept already; a storage that refuses leaves a resumed page as at a launch. */
export function keepResume(patch: Partial<DashboardResume>, storage: Storage | null = storageOf()): void {
  if (storage === null) return;
  try {
    storage.setItem(RESUME_KEY, JSON.stringify({ ...parse(storage.getItem(RESUME_KEY)), ...patch }));
  } catch {
    // full or refused
  }
}

/** The suggestions a page has seen: those it knows, less those still waiting to pop up. */
export function seenSuggestionIds(queue: SuggestionQueueState): string[] {
  const waiting = new Set([...(queue.current ? [queue.current.id] : []), ...queue.queue.map((s) => s.id)]);
  return [...queue.known].filter((id) => !waiting.has(id));
}

/** The pop-up queue of a resumed page: the suggestions it had seen count as known already. */
export function resumedQueue(seen: string[] | undefined, empty: SuggestionQueueState): SuggestionQueueState {
  if (seen === undefined) return empty;
  return { ...empty, known: new Set(seen), knownFilled: true };
}
