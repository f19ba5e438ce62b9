// Release notes built into the interface, newest first. The dialog shows the highlights of
// the running version once.
export type ChangeTone = "added" | "changed" | "fixed" | "removed" | "security";

export interface ChangelogHighlight {
  title: string;
  description: string;
  icon: string;
  tone?: ChangeTone | string;
}

export interface ChangelogEntry {
  version: string;
  date: string;
  title: string;
  summary: string;
  highlights: ChangelogHighlight[];
  sections: Record<"added" | "changed" | "fixed" | "removed", { text: string }[]>;
  audience: string[];
  anchor: string;
  yanked: boolean;
}

export interface Changelog {
  $schema: string;
  product: string;
  productName: string;
  schemaVersion: number;
  generatedAt: string;
  entries: ChangelogEntry[];
}

function entry(
  version: string,
  date: string,
  title: string,
  summary: string,
  highlights: ChangelogHighlight[],
): ChangelogEntry {
  const sections: ChangelogEntry["sections"] = { added: [], changed: [], fixed: [], removed: [] };
  for (const h of highlights) {
    const key = h.tone === "added" || h.tone === "changed" || h.tone === "fixed" ? h.tone : "changed";
    sections[key].push({ text: `${h.title}: ${h.description}` });
  }
  return { version, date, title, summary, highlights, sections, audience: ["all"], anchor: `v${version.replace(/\./g, "-")}`, yanked: false };
}

export const changelog: Changelog = {
  $schema: "https://zandrel.app/schemas/changelog-v1.json",
  product: "zandrel",
  productName: "Zandrel",
  schemaVersion: 1,
  generatedAt: "2026-06-12T02:25:13Z",
  entries: [
    entry("2.5.2", "2026-06-12", "Steadier microphones", "Zandrel now notices a microphone that goes quiet and recovers without a restart.", [
      { title: "Silent microphone recovery", description: "A device that stops sending audio is reopened or swapped for your backup mic.", icon: "mic", tone: "fixed" },
      { title: "Backup microphone", description: "Pick a second input in Settings for when your main one is unplugged.", icon: "mic", tone: "added" },
      { title: "Clearer setup notices", description: "The dashboard explains what is missing and how to fix it in one place.", icon: "shield-check", tone: "changed" },
    ]),
    entry("2.5.1", "2026-06-05", "Faster first words", "Shorter start-up for local models and a quicker first dictation after launch.", [
      { title: "Warm start", description: "The configured model loads in the background as soon as Zandrel starts.", icon: "sparkles", tone: "changed" },
      { title: "Model check", description: "Downloads are verified before loading, so a damaged file is caught early.", icon: "download", tone: "fixed" },
      { title: "Quieter logs", description: "Routine events no longer fill the log at the default level.", icon: "terminal", tone: "changed" },
    ]),
    entry("2.5.0", "2026-05-30", "Multilingual local model", "A new local model understands 25 languages without leaving your computer.", [
      { title: "Multilingual preset", description: "Choose Multilingual under Local accuracy to dictate in 25 languages offline.", icon: "globe", tone: "added" },
      { title: "Model storage", description: "See how much disk your models use and remove the ones you no longer need.", icon: "download", tone: "added" },
      { title: "Progress that tells the truth", description: "Model switches show download, verify and load steps as they happen.", icon: "sparkles", tone: "changed" },
    ]),
    entry("2.4.2", "2026-05-27", "Shortcut fixes", "Push-to-talk keeps working after sleep and when another app grabs the keyboard.", [
      { title: "Resume after sleep", description: "The key listener restarts itself when the system wakes up.", icon: "keyboard", tone: "fixed" },
      { title: "Stuck keys", description: "A missed key release no longer leaves a recording running.", icon: "keyboard", tone: "fixed" },
      { title: "Listener health", description: "Shortcuts shows whether the keyboard monitor is running.", icon: "wrench", tone: "added" },
    ]),
    entry("2.4.1", "2026-05-24", "Dictionary review", "Entries that were added automatically can now be reviewed in one place.", [
      { title: "Review card", description: "Keep or remove automatically added terms by risk.", icon: "scroll-text", tone: "added" },
      { title: "Trusted suggestions", description: "High-confidence fixes can be added with one click.", icon: "sparkles", tone: "changed" },
      { title: "Search", description: "Find saved terms by original, replacement or category.", icon: "scroll-text", tone: "added" },
    ]),
    entry("2.4.0", "2026-05-21", "Share your stats", "A new card sums up your words, pace, streak and time saved.", [
      { title: "Stats card", description: "Copy, save or post a card of your dictation figures.", icon: "sparkles", tone: "added" },
      { title: "Streaks", description: "Count the days in a row you dictated.", icon: "sparkles", tone: "added" },
      { title: "Pace", description: "The home page shows your average words per minute.", icon: "mic", tone: "changed" },
    ]),
    entry("2.3.2", "2026-05-19", "Paste reliability", "Text lands in the right window more often, and you are told when it cannot.", [
      { title: "Window restore", description: "The window you dictated into gets the focus back before pasting.", icon: "clipboard", tone: "fixed" },
      { title: "Clipboard fallback", description: "When pasting is blocked, the text waits on your clipboard.", icon: "clipboard", tone: "changed" },
      { title: "Notices", description: "The pill says what happened to your text.", icon: "wrench", tone: "changed" },
    ]),
    entry("2.3.1", "2026-05-17", "Formatting instructions", "Tell Zandrel how to style your transcripts.", [
      { title: "Custom instructions", description: "Write rules such as lowercase in chat apps.", icon: "scroll-text", tone: "added" },
      { title: "Enhance Prompt", description: "Turn a dictation into a polished AI prompt before it is pasted.", icon: "sparkles", tone: "added" },
      { title: "Polish", description: "Clean up the last transcript from the pill.", icon: "sparkles", tone: "changed" },
    ]),
    entry("2.3.0", "2026-05-15", "Cloud transcription", "Sign in to transcribe in the cloud in more than 100 languages.", [
      { title: "Cloud mode", description: "Switch between local and cloud transcription in Settings.", icon: "globe", tone: "added" },
      { title: "Language choice", description: "Pick a language or let auto-detect decide.", icon: "globe", tone: "added" },
      { title: "Secure sign-in", description: "Sign-in happens in your browser; tokens stay encrypted on disk.", icon: "shield-check", tone: "changed" },
    ]),
    entry("2.2.50", "2026-05-13", "Stability release", "Many small fixes for the pill and the dashboard.", [
      { title: "Pill placement", description: "The pill remembers where you put it on every monitor.", icon: "wrench", tone: "fixed" },
      { title: "Theme sync", description: "Changing the theme updates both windows at once.", icon: "sparkles", tone: "fixed" },
      { title: "Faster dashboard", description: "Pages load their data in parallel.", icon: "sparkles", tone: "changed" },
    ]),
  ],
};
