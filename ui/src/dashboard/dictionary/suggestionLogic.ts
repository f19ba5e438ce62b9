import type { DictionarySuggestion, VocabularyEntry } from "@/platform";
import type { Tone } from "@/components/ui";

export const TRUST_THRESHOLD = 0.75;

/** Only known misrecognitions at 75 % confidence or more may be added without review. */
export function isTrusted(s: Pick<DictionarySuggestion, "reason" | "confidence">): boolean {
  return s.reason === "whisperKnownFailure" && s.confidence >= TRUST_THRESHOLD;
}

export function reasonLabel(reason: string): { label: string; tone: Tone } {
  switch (reason) {
    case "notInDictionary":
      return { label: "Unknown word", tone: "neutral" };
    case "inconsistentSpelling":
      return { label: "Inconsistent spelling", tone: "warning" };
    case "frequentUnknownTerm":
      return { label: "Frequent unknown term", tone: "neutral" };
    case "possibleAcronym":
      return { label: "Possible acronym", tone: "neutral" };
    case "possibleProperNoun":
      return { label: "Possible proper noun", tone: "neutral" };
    case "whisperKnownFailure":
      return { label: "Known misrecognition", tone: "success" };
    default:
      return { label: "Detected", tone: "neutral" };
  }
}

export function confidenceText(s: Pick<DictionarySuggestion, "reason" | "confidence">): string {
  return `${Math.round(s.confidence * 100)}% confidence${isTrusted(s) ? "" : " — review before adding"}`;
}

export function isAutoDetected(entry: Pick<VocabularyEntry, "category">): boolean {
  return (entry.category ?? "").toLowerCase() === "auto-detected";
}

/** Replaces the entry with the same id, else the one with the same original (any case), else puts it first. */
export function mergeEntry(list: VocabularyEntry[], entry: VocabularyEntry, byId = true): VocabularyEntry[] {
  let i = byId ? list.findIndex((e) => e.id === entry.id) : -1;
  if (i < 0) i = list.findIndex((e) => e.original.toLowerCase() === entry.original.toLowerCase());
  if (i < 0) return [entry, ...list];
  const next = [...list];
  next[i] = entry;
  return next;
}

/** Entries whose original, replacement or category contains the search text (any case). */
export function filterEntries(list: VocabularyEntry[], search: string): VocabularyEntry[] {
  const q = search.trim().toLowerCase();
  if (!q) return list;
  return list.filter(
    (e) => e.original.toLowerCase().includes(q) || e.replacement.toLowerCase().includes(q) || (e.category ?? "").toLowerCase().includes(q),
  );
}
