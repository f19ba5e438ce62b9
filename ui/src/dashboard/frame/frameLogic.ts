// Decisions of the dashboard frame that do not need a page: sidebar width class, the
// throttles of focus reloads and update checks, and the suggestion pop-up queue.
import type { DictionarySuggestion } from "@/platform";

export const NARROW_WIDTH = 768;
export const FOCUS_RELOAD_MIN_MS = 10_000;
export const UPDATE_CHECK_MIN_MS = 5 * 60_000;
export const UPDATE_CHECK_FIRST_MS = 3_000;
export const UPDATE_CHECK_EVERY_MS = 30 * 60_000;

export function isNarrow(width: number): boolean {
  return width < NARROW_WIDTH;
}

/** Lets an action through when at least `minMs` passed since the last one it let through. */
export class Throttle {
  private last = 0;
  constructor(
    private readonly minMs: number,
    private readonly now: () => number = Date.now,
  ) {}
  tryRun(): boolean {
    const t = this.now();
    if (this.last !== 0 && t - this.last < this.minMs) return false;
    this.last = t;
    return true;
  }
}

/** Follows the window width; the collapsed flag changes only when the width class changes. */
export class SidebarWidthTracker {
  private narrow: boolean;
  constructor(width: number) {
    this.narrow = isNarrow(width);
  }
  get initiallyCollapsed(): boolean {
    return this.narrow;
  }
  /** The new collapsed value when the class changed, else null. */
  resize(width: number): boolean | null {
    const n = isNarrow(width);
    if (n === this.narrow) return null;
    this.narrow = n;
    return n;
  }
}

export interface SuggestionQueueState {
  known: Set<string>;
  knownFilled: boolean;
  queue: DictionarySuggestion[];
  current: DictionarySuggestion | null;
}

export function emptyQueue(): SuggestionQueueState {
  return { known: new Set(), knownFilled: false, queue: [], current: null };
}

/** The first successful read of the page: what is pending then never pops up. */
export function seedKnown(state: SuggestionQueueState, list: DictionarySuggestion[]): SuggestionQueueState {
  if (state.knownFilled) return state;
  return { ...state, known: new Set(list.map((s) => s.id)), knownFilled: true };
}

/** A fresh answer after `dictionary-suggestions-updated`: new ids join the queue; one shows. */
export function receiveSuggestions(state: SuggestionQueueState, list: DictionarySuggestion[]): SuggestionQueueState {
  const fresh = list.filter((s) => !state.known.has(s.id));
  const known = new Set(list.map((s) => s.id));
  let queue = [...state.queue, ...fresh];
  let current = state.current;
  if (fresh.length > 0 && current === null) {
    current = queue[0] ?? null;
    queue = queue.slice(1);
  }
  return { known, knownFilled: true, queue, current };
}

/** The pop-up's suggestion was accepted or dismissed: show the next one. */
export function advanceQueue(state: SuggestionQueueState): SuggestionQueueState {
  const [next, ...rest] = state.queue;
  return { ...state, current: next ?? null, queue: rest };
}

/** The pop-up was closed without a decision: drop the queue. */
export function closeQueue(state: SuggestionQueueState): SuggestionQueueState {
  return { ...state, current: null, queue: [] };
}
