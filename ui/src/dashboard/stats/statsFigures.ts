// Figures of the share card: level, streak, pace, time saved and the share text.
import type { TranscriptionRecord, UsageStats } from "@/platform";
import { formatNumber, wordsPerMinute } from "../format";
import { displayName } from "@/auth/userName";

export const TYPING_WPM = 40;
export const ACCENT = "#4ade80";

export const LEVELS = [
  { name: "First Words", threshold: 0 },
  { name: "Whisperer", threshold: 50 },
  { name: "Speaker", threshold: 500 },
  { name: "Conversationalist", threshold: 5000 },
  { name: "Voice Pro", threshold: 25000 },
  { name: "Voice Master", threshold: 100000 },
  { name: "Voice Legend", threshold: 500000 },
] as const;

export interface LevelInfo {
  number: number;
  name: string;
  progress: number;
  wordsToNext: number;
  max: boolean;
}

export function levelFor(totalWords: number): LevelInfo {
  let index = 0;
  for (let i = 0; i < LEVELS.length; i += 1) if (totalWords >= LEVELS[i].threshold) index = i;
  const current = LEVELS[index];
  const next = LEVELS[index + 1];
  if (!next || next.threshold <= current.threshold) {
    return { number: index + 1, name: current.name, progress: 1, wordsToNext: 0, max: !next };
  }
  const progress = Math.min(1, Math.max(0, (totalWords - current.threshold) / (next.threshold - current.threshold)));
  return { number: index + 1, name: current.name, progress, wordsToNext: Math.max(0, next.threshold - totalWords), max: false };
}

function dayKey(d: Date): string {
  return `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
}

/** Days in a row with a dictation, counted back from today (or from yesterday when today has none). */
export function streakDays(records: Pick<TranscriptionRecord, "timestamp">[], now: Date = new Date()): number {
  if (records.length === 0) return 0;
  const days = new Set<string>();
  for (const r of records) {
    const d = new Date(r.timestamp);
    if (!Number.isNaN(d.getTime())) days.add(dayKey(d));
  }
  const cursor = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  if (!days.has(dayKey(cursor))) cursor.setDate(cursor.getDate() - 1);
  let count = 0;
  while (days.has(dayKey(cursor))) {
    count += 1;
    cursor.setDate(cursor.getDate() - 1);
  }
  return count;
}

/** "0s" below a second; else rounded seconds as "45s", "20m", "3m 5s", "2h", "1h 4m". */
export function durationText(seconds: number): string {
  if (!(seconds >= 1)) return "0s";
  const s = Math.round(seconds);
  if (s < 60) return `${s}s`;
  if (s < 3600) {
    const rest = s % 60;
    return rest ? `${Math.floor(s / 60)}m ${rest}s` : `${Math.floor(s / 60)}m`;
  }
  const minutes = Math.floor((s % 3600) / 60);
  return minutes ? `${Math.floor(s / 3600)}h ${minutes}m` : `${Math.floor(s / 3600)}h`;
}

export { displayName };

export interface CardFigures {
  name: string;
  totalWords: number;
  wpm: number;
  sessions: number;
  streak: number;
  timeSaved: number;
  level: LevelInfo;
}

export function cardFigures(
  stats: UsageStats | null,
  history: Pick<TranscriptionRecord, "timestamp">[],
  email: string | null | undefined,
  now: Date = new Date(),
): CardFigures {
  const totalWords = stats?.total_words ?? 0;
  const totalSeconds = stats?.total_seconds ?? 0;
  return {
    name: displayName(email),
    totalWords,
    wpm: wordsPerMinute(totalWords, totalSeconds),
    sessions: stats?.total_sessions ?? 0,
    streak: streakDays(history, now),
    timeSaved: Math.max(0, (totalWords / TYPING_WPM) * 60 - totalSeconds),
    level: levelFor(totalWords),
  };
}

export function shareText(f: CardFigures): string {
  if (f.totalWords === 0) {
    return [
      "The keyboard is optional now.",
      "",
      "Zandrel runs Whisper on-device and injects transcribed text straight into Cursor, your terminal, your editor — anywhere a cursor blinks.",
      "",
      "Sub-500ms latency. 99+ languages. Zero audio leaves your machine.",
      "",
      "Speak your intent. Ship the product.",
    ].join("\n");
  }
  const figures =
    f.wpm > 0
      ? `${f.wpm} WPM. ${durationText(f.timeSaved)} of typing reclaimed.`
      : `${durationText(f.timeSaved)} of typing reclaimed.`;
  return [
    `${formatNumber(f.totalWords)} words. Zero keystrokes.`,
    "",
    "That's how much I've shipped with Zandrel — privacy-first voice dictation that runs Whisper on-device and injects into any app on your desktop.",
    "",
    figures,
    "Sub-500ms latency. 99+ languages. 100% local option.",
    "",
    "Speak your intent. Ship the product.",
  ].join("\n");
}

/** The X web intent that composes a post with the text and the link. */
export function shareIntentUrl(text: string, webUrl: string): string {
  return `https://x.com/intent/post?text=${encodeURIComponent(text)}&url=${encodeURIComponent(`${webUrl}/zandrel`)}`;
}
