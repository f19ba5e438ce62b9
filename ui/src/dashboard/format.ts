// Number, time and size texts shared by the dashboard pages.
// The platform's kind is the platform layer's to say; the pages keep reading it from here.
export { platformKind, type PlatformKind } from "@/platform";

/**
 * The locale of every number and date text. Named rather than left to the engine: WebKit under
 * the "C" language has no default locale and would print 18234 for 18,234.
 */
export const UI_LOCALE = "en-US";

const grouping = new Intl.NumberFormat(UI_LOCALE);

/** Digit grouping of the interface's locale. */
export function formatNumber(value: number): string {
  return grouping.format(value);
}

/** A count with its noun in the singular for one and the plural otherwise: "1 word", "2,048 words". */
export function countText(count: number, one: string, many: string): string {
  return `${formatNumber(count)} ${count === 1 ? one : many}`;
}

/** Words per minute to the nearest whole number; 0 without speaking time. */
export function wordsPerMinute(totalWords: number, totalSeconds: number): number {
  if (!(totalSeconds > 0)) return 0;
  return Math.round(totalWords / (totalSeconds / 60));
}

/** "42s", "59m", "2h 5m": whole units, the hours form always with minutes. */
export function speakingTime(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
}

const timeOnly = new Intl.DateTimeFormat(UI_LOCALE, { hour: "numeric", minute: "2-digit" });
const dateAndTime = new Intl.DateTimeFormat(UI_LOCALE, { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });

/** "3:07 PM" for a time today, "Dec 14, 3:07 PM" otherwise (local time). */
export function recordTimeText(timestamp: string, now: Date = new Date()): string {
  const d = new Date(timestamp);
  if (Number.isNaN(d.getTime())) return timestamp;
  const today = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  return today ? timeOnly.format(d) : dateAndTime.format(d);
}

/** Megabytes as "1.5 GB" from 1000 on, else "142 MB". */
export function formatModelSize(megabytes: number): string {
  if (megabytes >= 1000) return `${(megabytes / 1000).toFixed(1)} GB`;
  return `${megabytes} MB`;
}

/** Bytes of a download as "0 MB" or "12.3 MB". */
export function formatDownloadBytes(bytes: number): string {
  if (!bytes) return "0 MB";
  return `${(bytes / 1_000_000).toFixed(1)} MB`;
}
