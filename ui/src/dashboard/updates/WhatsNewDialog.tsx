// The release notes of the running version, shown once after an update.
import { useEffect, useState } from "react";
import { Download, Globe, Keyboard, Mic, ScrollText, ShieldCheck, Sparkles, Terminal, Wrench, type LucideIcon } from "lucide-react";
import { appInfo, opener } from "@/platform";
import { serviceUrls } from "@/api/serviceUrls";
import { Button, Logo } from "@/components/ui";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { changelog, type ChangelogEntry } from "./changelog";
import { isNewerVersion } from "./version";

export const LAST_ACK_KEY = "zandrel_whats_new_last_acknowledged";
export const SEEN_PREFIX = "zandrel_whats_new_seen_";
export const ONBOARDING_KEY = "zandrel_onboarding_complete";

const ICONS: Record<string, LucideIcon> = {
  sparkles: Sparkles,
  wrench: Wrench,
  "shield-check": ShieldCheck,
  "scroll-text": ScrollText,
  download: Download,
  mic: Mic,
  terminal: Terminal,
  globe: Globe,
  keyboard: Keyboard,
};

const TONES: Record<string, string> = {
  added: "text-emerald-500",
  changed: "text-sky-500",
  fixed: "text-amber-500",
  removed: "text-muted-foreground",
  security: "text-destructive",
};

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // ignored
  }
}

/** The entry to show for this version, or null; records a fresh installation as acknowledged. */
export function releaseNotesToShow(version: string, entries: ChangelogEntry[] = changelog.entries): ChangelogEntry | null {
  const entry = entries.find((e) => e.version === version);
  if (!entry) return null;
  let acknowledged = read(LAST_ACK_KEY);
  if (acknowledged === null && read(SEEN_PREFIX + version) === "true") acknowledged = version;
  if (read(ONBOARDING_KEY) !== "true") {
    write(LAST_ACK_KEY, version);
    return null;
  }
  if (acknowledged === version) return null;
  if (acknowledged !== null && !isNewerVersion(version, acknowledged)) return null;
  return entry;
}

export function WhatsNewDialog() {
  const [entry, setEntry] = useState<ChangelogEntry | null>(null);
  useEffect(() => {
    let alive = true;
    appInfo
      .version()
      .then((v) => {
        const e = releaseNotesToShow(v);
        if (alive && e) setEntry(e);
      })
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, []);
  if (!entry) return null;
  const acknowledge = () => {
    write(LAST_ACK_KEY, entry.version);
    setEntry(null);
  };
  return (
    <Dialog open onOpenChange={() => undefined}>
      <DialogContent
        showCloseButton={false}
        className="max-w-[460px] gap-0 overflow-hidden p-0"
        onEscapeKeyDown={(e) => e.preventDefault()}
        onPointerDownOutside={(e) => e.preventDefault()}
        onInteractOutside={(e) => e.preventDefault()}
        data-testid="whats-new"
      >
        <div className="flex flex-col gap-2 bg-gradient-to-b from-primary/15 to-transparent p-5">
          <Logo size={32} />
          <span className="font-mono text-micro uppercase tracking-[0.2em] text-muted-foreground">v{entry.version}</span>
          <DialogTitle>{entry.title}</DialogTitle>
          <DialogDescription>{entry.summary}</DialogDescription>
        </div>
        <ul className="flex flex-col gap-3 px-5 py-3">
          {entry.highlights.map((h) => {
            const Icon = ICONS[h.icon] ?? Sparkles;
            return (
              <li key={h.title} className="flex gap-3">
                <Icon className={`mt-0.5 size-4 shrink-0 ${h.tone ? (TONES[h.tone] ?? "text-primary") : "text-primary"}`} />
                <div>
                  <div className="text-body font-bold">{h.title}</div>
                  <div className="text-caption text-muted-foreground">{h.description}</div>
                </div>
              </li>
            );
          })}
        </ul>
        <div className="flex items-center justify-between border-t px-5 py-3">
          <button
            type="button"
            className="cursor-pointer text-caption text-muted-foreground hover:text-foreground"
            onClick={() => void opener.openUrl(`${serviceUrls.webUrl}/changelog#zandrel`).catch(() => undefined)}
          >
            See previous versions →
          </button>
          <Button onClick={acknowledge}>Acknowledge</Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
