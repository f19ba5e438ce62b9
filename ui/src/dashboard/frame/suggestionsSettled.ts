// The pending suggestions changed by the user's own hand: one added to the dictionary or dismissed,
// on the dictionary page or in the pop-up. The sidebar's count reads them again at once, instead of
// at the next change of page. The core's own changes come as `dictionary-suggestions-updated`.
const listeners = new Set<() => void>();

export function announceSuggestionsSettled(): void {
  for (const listener of [...listeners]) listener();
}

export function onSuggestionsSettled(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
