import { AudioWaveform, Mic, Timer, Zap, type LucideIcon } from "lucide-react";
import type { UsageStats } from "@/platform";
import { Card } from "@/components/ui/card";
import { formatNumber, speakingTime, wordsPerMinute } from "../format";

export function statsCells(stats: UsageStats | null): { label: string; icon: LucideIcon; value: string }[] {
  return [
    { label: "Words", icon: Zap, value: stats ? formatNumber(stats.total_words) : "0" },
    { label: "Speaking Time", icon: Timer, value: speakingTime(stats?.total_seconds ?? 0) },
    { label: "Recordings", icon: Mic, value: stats ? formatNumber(stats.total_sessions) : "0" },
    { label: "Avg Pace", icon: AudioWaveform, value: `${stats ? wordsPerMinute(stats.total_words, stats.total_seconds) : 0} wpm` },
  ];
}

export function StatsCards({ stats, loading }: { stats: UsageStats | null; loading: boolean }) {
  if (loading) return <div className="h-16 animate-pulse rounded-[var(--radius)] bg-muted/60" data-testid="stats-loading" />;
  return (
    <Card className="grid grid-cols-4 divide-x" data-testid="stats-cards">
      {statsCells(stats).map(({ label, icon: Icon, value }) => (
        <div key={label} className="flex flex-col gap-1 px-4 py-3">
          <div className="flex items-center gap-1.5 text-muted-foreground">
            <Icon className="size-3" />
            <span className="text-micro font-semibold uppercase tracking-wide">{label}</span>
          </div>
          <div className="text-[20px] font-bold leading-tight tabular-nums" data-testid={`stat-${label}`}>
            {value}
          </div>
        </div>
      ))}
    </Card>
  );
}
