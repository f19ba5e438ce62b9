// The statistics view: a card of the user's figures to copy, save as PNG or post on X.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Check, Copy, Download, RefreshCw } from "lucide-react";
import { opener } from "@/platform";
import { useAuth } from "@/auth/authStore";
import { serviceUrls } from "@/api/serviceUrls";
import { Button } from "@/components/ui";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { cn } from "@/lib/utils";
import { useControllerState, useOwnedController } from "@/lib/useController";
import { Spinner } from "../kit";
import { formatNumber, platformKind } from "../format";
import { renderCardPng } from "./renderCard";
import { pageDeps } from "../frame/commandDeps";
import { ShareStatsController, writeImage } from "./shareStatsController";
import { ACCENT, TYPING_WPM, cardFigures, durationText, shareIntentUrl, shareText, type CardFigures } from "./statsFigures";

export { HISTORY_FOR_STATS } from "./shareStatsController";

// Linux has no ⌘ key to name.
const pasteKeys = () => (platformKind() === "linux" ? "Ctrl+V" : "⌘/Ctrl+V");

function webDomain(): string {
  try {
    return new URL(serviceUrls.webUrl).host.toLowerCase();
  } catch {
    return "zandrel.app";
  }
}

function XLogo() {
  return (
    <svg viewBox="0 0 24 24" aria-hidden className="size-3.5 fill-current">
      <path d="M18.9 2H22l-6.8 7.8L23 22h-6.2l-4.9-6.4L6.3 22H3.2l7.3-8.3L1 2h6.4l4.4 5.8L18.9 2Zm-1.1 18h1.7L6.3 3.9H4.5L17.8 20Z" />
    </svg>
  );
}

/**
 * A line of text at `size` px, made smaller when the line it sits in would overflow: the preview's
 * counterpart of the PNG's fitted sizes, so long totals shrink on both alike.
 */
function FitText({ size, children, className, testId }: { size: number; children: ReactNode; className?: string; testId?: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  const [fitted, setFitted] = useState(size);
  useLayoutEffect(() => {
    const el = ref.current;
    const line = el?.parentElement;
    if (!el || !line) return;
    el.style.fontSize = `${size}px`;
    const overflow = line.scrollWidth - line.clientWidth;
    const width = el.getBoundingClientRect().width;
    const next = overflow > 0 && width > 0 ? Math.max(1, Math.floor((size * (width - overflow)) / width)) : size;
    el.style.fontSize = `${fitted}px`;
    if (next !== fitted) setFitted(next);
  });
  return (
    <span ref={ref} className={cn("whitespace-nowrap", className)} style={{ fontSize: fitted }} data-testid={testId}>
      {children}
    </span>
  );
}

export function StatsCardPreview({ figures, loading }: { figures: CardFigures; loading: boolean }) {
  const dash = "—";
  return (
    <div
      className="relative mx-auto aspect-[4/3] w-full max-w-[440px] overflow-hidden rounded-xl border border-white/[0.08] font-sans text-white"
      style={{ background: "linear-gradient(to bottom, #121216, #0a0a0b)" }}
      data-testid="stats-card-preview"
    >
      <div
        className="absolute inset-0"
        style={{
          backgroundImage:
            "linear-gradient(rgba(255,255,255,0.04) 1px, transparent 1px), linear-gradient(90deg, rgba(255,255,255,0.04) 1px, transparent 1px)",
          backgroundSize: "32px 32px",
        }}
      />
      <div className="absolute -bottom-16 -right-16 size-56 rounded-full blur-3xl" style={{ background: "rgba(74,222,128,0.2)" }} />
      {[
        "left-2 top-2 border-l border-t",
        "right-2 top-2 border-r border-t",
        "bottom-2 left-2 border-b border-l",
        "bottom-2 right-2 border-b border-r",
      ].map((c) => (
        <span key={c} className={cn("absolute size-3.5 border-white/[0.18]", c)} />
      ))}
      <div className="relative flex h-full flex-col px-6 pb-4 pt-3">
        <div className="flex items-center justify-between border-b border-white/[0.06] pb-2 font-mono text-[9px] uppercase tracking-[0.3em]">
          <span className="flex items-center gap-1.5 text-white/55">
            <span className="size-1.5 animate-pulse rounded-full" style={{ background: ACCENT }} /> Live
          </span>
          <span className="text-white/85">Zandrel</span>
        </div>
        <div className="mt-3 font-mono text-[9px] uppercase tracking-[0.3em] text-white/40">Builder</div>
        <div
          className="truncate text-[22px] font-bold"
          style={{ backgroundImage: `linear-gradient(90deg, #fff, #d6f7e0, ${ACCENT})`, WebkitBackgroundClip: "text", color: "transparent" }}
          data-testid="card-name"
        >
          {figures.name}
        </div>
        <div className="mt-2 font-mono text-[9px] uppercase tracking-[0.3em] text-white/40">Total Words</div>
        <div className="flex min-w-0 items-baseline gap-2 overflow-hidden">
          <FitText size={60} className="font-bold leading-none" testId="card-words">
            {loading ? dash : formatNumber(figures.totalWords)}
          </FitText>
          <span className="shrink-0 font-mono text-[9px] uppercase tracking-[0.3em] text-white/35">spoken</span>
        </div>
        <div className="mt-auto flex items-center justify-between font-mono text-[9px] uppercase tracking-[0.2em]">
          <span>
            <span className="text-white/40">Lv {String(figures.level.number).padStart(2, "0")}</span> <span className="text-white/20">/</span>{" "}
            <span className="text-white/85" data-testid="card-level">
              {figures.level.name}
            </span>
          </span>
          <span className="text-white/40" data-testid="card-next">
            {figures.level.max ? "Max" : `${formatNumber(figures.level.wordsToNext)} to next`}
          </span>
        </div>
        <div className="mt-1 h-0.5 w-full bg-white/[0.06]">
          <div
            className="h-full"
            style={{ width: `${figures.level.progress * 100}%`, background: `linear-gradient(90deg, #22c55e, ${ACCENT})`, boxShadow: `0 0 8px ${ACCENT}` }}
          />
        </div>
        <div className="mt-2 grid grid-cols-4 divide-x divide-white/[0.06] border-t border-white/[0.06] pt-2">
          {[
            ["WPM", String(figures.wpm)],
            ["Sessions", formatNumber(figures.sessions)],
            ["Streak", `${figures.streak}d`],
            ["Saved", durationText(figures.timeSaved)],
          ].map(([label, value]) => (
            <div key={label} className="min-w-0 px-2 first:pl-0">
              <div className="font-mono text-[8px] uppercase tracking-[0.2em] text-white/40">{label}</div>
              <div className="overflow-hidden">
                <FitText size={15} className="font-bold" testId={`card-${label.toLowerCase()}`}>
                  {loading ? dash : value}
                </FitText>
              </div>
            </div>
          ))}
        </div>
        <div className="mt-2 flex justify-between font-mono text-[8px] uppercase tracking-[0.2em] text-white/35">
          <span>Speak your intent · Ship the product</span>
          <span className="lowercase">{webDomain()}</span>
        </div>
      </div>
    </div>
  );
}

export default function ShareStatsDialog({ open, onOpenChange }: { open: boolean; onOpenChange(open: boolean): void }) {
  const auth = useAuth();
  const controller = useOwnedController(
    () => new ShareStatsController({ ...pageDeps, writeImage, openUrl: (url) => opener.openUrl(url) }),
  );
  const { stats, history, loading, copying, copied, saving } = useControllerState(controller);
  const load = () => controller.load();
  useEffect(() => {
    if (open) void controller.load();
  }, [open, controller]);

  const figures = useMemo(() => cardFigures(stats, history, auth.user?.email), [stats, history, auth.user?.email]);

  const render = async () => {
    const blob = await renderCardPng(figures, webDomain());
    if (!blob) throw new Error("Failed to render card");
    return blob;
  };

  const copyImage = () => controller.copyImage(render);
  const savePng = () => controller.savePng(render);
  const shareOnX = () => controller.shareOnX(render, shareIntentUrl(shareText(figures), serviceUrls.webUrl), pasteKeys());

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-w-[520px]" data-testid="share-stats">
        <div className="flex items-start justify-between gap-2 pr-6">
          <div>
            <DialogTitle>Share your stats</DialogTitle>
            <DialogDescription>Copy, save, or post your Zandrel card.</DialogDescription>
          </div>
          <Button variant="ghost" size="sm" disabled={loading} onClick={() => void load()}>
            <RefreshCw className={cn(loading && "animate-spin")} /> Refresh
          </Button>
        </div>
        <StatsCardPreview figures={figures} loading={loading} />
        <div className="flex flex-wrap items-center gap-2">
          <Button disabled={loading || copying} onClick={() => void copyImage()}>
            {copying ? <Spinner /> : copied ? <Check /> : <Copy />} {copied ? "Copied" : "Copy Image"}
          </Button>
          <Button variant="outline" disabled={loading || saving} onClick={() => void savePng()}>
            {saving ? <Spinner /> : <Download />} Save PNG
          </Button>
          <Button variant="outline" disabled={loading} onClick={() => void shareOnX()}>
            <XLogo /> Share on X
          </Button>
          <span className="ml-auto text-micro text-muted-foreground" title={`Time saved is estimated against ${TYPING_WPM} WPM typing.`}>
            Posting copies the card — paste with {pasteKeys()}.
          </span>
        </div>
      </DialogContent>
    </Dialog>
  );
}
