// The Microphone card: primary and backup input, mic boost, and notices about missing devices.
import { useEffect } from "react";
import { RefreshCw } from "lucide-react";
import type { AudioInputState } from "@/platform";
import { Alert, Button } from "@/components/ui";
import { Card } from "@/components/ui/card";
import { cn } from "@/lib/utils";
import { useControllerState } from "@/lib/useController";
import { AdvancedSection, SectionHeader, Select, Spinner } from "../kit";
import { useWindowFocus } from "../hooks";
import type { MicrophoneController } from "./microphoneController";
import { MIC_BOOSTS, SYSTEM_DEFAULT } from "./settingsData";

interface Notice {
  tone: "warning" | "danger";
  title: string;
  body: string;
}

/** The "Active:" line: the open device, or why there is none. */
export function activeMicText(s: AudioInputState | null): { text: string; available: boolean } {
  if (s?.active_device_name) return { text: `${s.active_device_name}${s.active_device_is_default ? " (Default)" : ""}`, available: true };
  if (s && s.devices.length === 0) return { text: "No microphone found", available: false };
  return { text: "Unavailable", available: false };
}

export function microphoneNotices(s: AudioInputState): Notice[] {
  const out: Notice[] = [];
  const activeLabel = s.active_device_name ? `${s.active_device_name}${s.active_device_is_default ? " (Default)" : ""}` : "System Default";
  if (s.is_recording) {
    out.push({
      tone: "warning",
      title: "Stop recording to switch microphones",
      body: "Zandrel keeps a persistent capture stream open while recording, so device changes are blocked until recording stops.",
    });
  }
  if (s.using_fallback_profile) {
    out.push({
      tone: "warning",
      title: "Primary microphone disconnected",
      body: `Zandrel could not find ${s.preferred_device_name} and switched to fallback ${s.fallback_device_name ?? "System Default"}.`,
    });
  }
  if (s.using_fallback_input) {
    const wanted = s.using_fallback_profile ? s.fallback_device_name : s.preferred_device_name;
    out.push({
      tone: "warning",
      title: "Configured microphone unavailable",
      body: `Zandrel could not find ${wanted} and is using ${activeLabel} instead.`,
    });
  }
  if (!s.preferred_device_available && s.preferred_device_name && !s.using_fallback_profile && !s.using_fallback_input) {
    out.push({
      tone: "warning",
      title: "Primary microphone no longer detected",
      body: "Choose another primary input, or set a fallback microphone for when this device is disconnected.",
    });
  }
  if (!s.fallback_device_available && s.fallback_device_name) {
    out.push({
      tone: "warning",
      title: "Fallback microphone no longer detected",
      body: "The saved fallback microphone is missing. Zandrel will use the system default if the primary microphone is unavailable.",
    });
  }
  if (s.error) out.push({ tone: "danger", title: "Microphone unavailable", body: s.error });
  return out;
}

export function MicrophoneCard({ controller }: { controller: MicrophoneController }) {
  const { audio: state, loading, switching, boost: micBoost, boostBusy } = useControllerState(controller);
  useEffect(() => {
    controller.start();
    return () => controller.dispose();
  }, [controller]);
  useWindowFocus(() => void controller.read(false));
  const changeProfile = (which: "preferred" | "fallback", value: string) => controller.changeProfile(which, value);
  const changeBoost = (gain: number) => controller.changeBoost(gain);

  const selectDisabled = loading || switching || state?.is_recording === true;
  const active = activeMicText(state);
  // A saved microphone that is not plugged in keeps its own row: without it the select would show
  // "System Default" beside the notice that the saved one is missing, and picking System Default
  // would change nothing.
  const options = (saved: string | null | undefined) => (
    <>
      <option value={SYSTEM_DEFAULT}>System Default</option>
      {saved && !state?.devices.some((d) => d.name === saved) && <option value={saved}>{saved} (not connected)</option>}
      {state?.devices.map((d) => (
        <option key={d.name} value={d.name}>
          {d.name}
          {d.is_default ? " (Default)" : ""}
        </option>
      ))}
    </>
  );

  return (
    <Card className="p-4 xl:col-span-2" data-testid="microphone-card">
      <SectionHeader
        title="Microphone"
        actions={
          <Button
            size="sm"
            variant="ghost"
            disabled={loading || switching}
            onClick={() => void controller.refresh()}
          >
            <RefreshCw className={cn(loading && "animate-spin")} /> Refresh
          </Button>
        }
      />
      <div className="flex flex-wrap items-center gap-3">
        <Select
          className="w-72"
          aria-label="Microphone"
          value={state?.preferred_device_name ?? SYSTEM_DEFAULT}
          disabled={selectDisabled}
          onChange={(e) => void changeProfile("preferred", e.target.value)}
        >
          {options(state?.preferred_device_name)}
        </Select>
        <span className="flex items-center gap-1.5 text-caption text-muted-foreground" data-testid="active-mic">
          <span
            className={cn(
              "size-1.5 rounded-full",
              active.available ? "animate-pulse bg-emerald-500" : state ? "bg-destructive" : "bg-muted-foreground/40",
            )}
            data-state={active.available ? "live" : state ? "unavailable" : "unknown"}
            aria-hidden
          />
          Active: {active.text}
        </span>
      </div>
      {switching && (
        <div className="mt-3 flex items-center gap-2 rounded-md bg-muted/50 p-2 text-caption text-muted-foreground">
          <Spinner /> Reinitializing microphone capture...
        </div>
      )}
      {state && (
        <div className="mt-3 flex flex-col gap-2">
          {microphoneNotices(state).map((n) => (
            <Alert key={n.title} tone={n.tone} title={n.title}>
              {n.body}
            </Alert>
          ))}
        </div>
      )}
      {loading && !state && (
        <div className="mt-3 flex items-center gap-2 rounded-md border border-dashed p-3 text-caption text-muted-foreground">
          <Spinner /> Loading microphones...
        </div>
      )}
      <AdvancedSection>
        <div className="flex flex-col gap-3">
          <div className="flex flex-wrap items-center gap-3">
            <span className="w-24 text-body font-medium">Backup mic</span>
            <Select
              className="w-64"
              aria-label="Backup microphone"
              value={state?.fallback_device_name ?? SYSTEM_DEFAULT}
              disabled={selectDisabled}
              onChange={(e) => void changeProfile("fallback", e.target.value)}
            >
              {options(state?.fallback_device_name)}
            </Select>
            <span className="text-caption text-muted-foreground">Used when your mic disconnects.</span>
          </div>
          <div className="flex flex-wrap items-center gap-3">
            <span className="w-24 text-body font-medium">Mic boost</span>
            <div className="flex gap-1">
              {MIC_BOOSTS.map((g) => (
                <Button
                  key={g}
                  size="sm"
                  variant={g === micBoost ? "default" : "outline"}
                  aria-label={g === 1 ? "Mic boost off" : `Mic boost ${g}x`}
                  aria-pressed={g === micBoost}
                  disabled={boostBusy}
                  onClick={() => void changeBoost(g)}
                >
                  {g === 1 ? "Off" : `${g}x`}
                </Button>
              ))}
            </div>
            <span className="text-caption text-muted-foreground">Turn up if your voice isn't being picked up.</span>
          </div>
        </div>
      </AdvancedSection>
    </Card>
  );
}
