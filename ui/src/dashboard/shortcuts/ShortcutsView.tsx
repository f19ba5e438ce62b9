// The shortcuts page: the two recording chords with capture, the fixed show-widget shortcut,
// the recommended chords and the key listener's health.
import { useEffect, useState, type ReactNode } from "react";
import { AppWindow, Check, ChevronDown, Keyboard, Mic, RefreshCw, ToggleLeft, type LucideIcon } from "lucide-react";
import { Alert, Badge, Button } from "@/components/ui";
import { Card } from "@/components/ui/card";
import { toneIconClasses } from "@/components/ui/tones";
import { cn } from "@/lib/utils";
import { useControllerState, useOwnedController } from "@/lib/useController";
import { IconTile, PageHeader, PageSection, Spinner } from "../kit";
import { platformKind, type PlatformKind } from "../format";
import { useCoreEvent, useWindowFocus } from "../hooks";
import { pageDeps } from "../frame/commandDeps";
import { ShortcutsController, type ShortcutTarget as Target } from "./shortcutsController";
import {
  HEALTH_LABELS,
  chordDisplay,
  chordFromKeyEvent,
  chordFromMouseButton,
  chordTokens,
  chordsEquivalent,
  listenerHealth,
  shortDisplay,
  tokenDisplay,
} from "./keys";

function KeyCaps({ chord, platform }: { chord: string | null; platform: PlatformKind }) {
  const tokens = chordTokens(chord);
  if (tokens.length === 0) {
    return <span className="rounded-md border border-dashed px-2 py-1 text-caption text-muted-foreground">Not set</span>;
  }
  return (
    <span className="flex flex-wrap items-center gap-1" data-testid="key-caps">
      {tokens.map((t, i) => (
        <span key={`${t}-${i}`} className="flex items-center gap-1">
          {i > 0 && <span className="text-caption text-muted-foreground">+</span>}
          <kbd className="rounded-md border bg-muted/50 px-1.5 py-0.5 font-mono text-caption shadow-[inset_0_-1px_0_hsl(var(--border))]">
            {tokenDisplay(t, platform)}
          </kbd>
        </span>
      ))}
    </span>
  );
}

function ShortcutRow({
  icon,
  title,
  subtitle,
  chord,
  fixed = false,
  statusLine,
  tipLine,
  saving = false,
  capturing = false,
  captured = null,
  captureHint,
  captureError,
  platform,
  onChange,
  onClear,
  onSave,
  onCancel,
}: {
  icon: LucideIcon;
  title: string;
  subtitle: string;
  chord: string | null;
  fixed?: boolean;
  statusLine?: ReactNode;
  tipLine?: ReactNode;
  saving?: boolean;
  capturing?: boolean;
  captured?: string | null;
  captureHint?: string;
  captureError?: string | null;
  platform: PlatformKind;
  onChange?(): void;
  onClear?(): void;
  onSave?(): void;
  onCancel?(): void;
}) {
  return (
    <div className={cn("flex items-center gap-3 px-4 py-3", capturing && "bg-primary/5")} data-testid={`shortcut-row-${title}`}>
      <IconTile icon={icon} size={28} />
      <div className="min-w-0 flex-1">
        <div className="text-body font-medium">{title}</div>
        <div className="text-caption text-muted-foreground">{capturing ? captureHint : subtitle}</div>
        {!capturing && tipLine}
        {capturing && captureError && <div className="mt-1 text-caption text-destructive" data-testid="capture-error">{captureError}</div>}
      </div>
      {capturing ? (
        <div className="flex shrink-0 items-center gap-2">
          {captured ? (
            <KeyCaps chord={captured} platform={platform} />
          ) : (
            <span className="animate-pulse rounded-md border border-dashed px-2 py-1 text-caption text-muted-foreground">Press keys…</span>
          )}
          <Button size="sm" disabled={!captured || saving || Boolean(captureError)} onClick={onSave}>
            {saving ? <Spinner /> : <Check />} Save
          </Button>
          <Button size="sm" variant="ghost" onClick={onCancel}>
            Cancel
          </Button>
        </div>
      ) : (
        <div className="flex shrink-0 items-center gap-2">
          <div className="flex flex-col items-end gap-1">
            <KeyCaps chord={chord} platform={platform} />
            {statusLine}
          </div>
          {fixed ? (
            <span className="text-caption text-muted-foreground">Fixed</span>
          ) : (
            <>
              <Button size="sm" variant="outline" disabled={saving} onClick={onChange}>
                Change
              </Button>
              {chord && (
                <Button size="sm" variant="ghost" disabled={saving} onClick={onClear}>
                  Clear
                </Button>
              )}
            </>
          )}
        </div>
      )}
    </div>
  );
}

/** `onChordRecording`: the frame's, told while a chord is being recorded. */
export function ShortcutsView({ onChordRecording }: { onChordRecording?(recording: boolean): void }) {
  const platform = platformKind();
  const mac = platform === "mac";
  const controller = useOwnedController(() => new ShortcutsController(pageDeps, platform, onChordRecording));
  const { ptt, managed, recommended, toggle, showWidget, status, loading, saving, capturing, captured, captureError } =
    useControllerState(controller);
  const [troubleOpen, setTroubleOpen] = useState(false);

  const load = () => controller.load();
  useCoreEvent("ptt-hook-installed", () => void load());
  useCoreEvent("ptt-hook-error", () => void load());
  useWindowFocus(() => void load());

  const endCapture = () => controller.endCapture();
  const startCapture = (target: Target) => controller.startCapture(target);

  // While capturing, key presses and the extra mouse buttons belong to the capture.
  useEffect(() => {
    if (!capturing) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.repeat) return;
      const chord = chordFromKeyEvent(e);
      if (!chord) return;
      controller.capture(chord);
    };
    const onMouse = (e: MouseEvent) => {
      const chord = chordFromMouseButton(e.button);
      if (!chord) return;
      e.preventDefault();
      e.stopPropagation();
      controller.capture(chord);
    };
    const onVisibility = () => {
      if (document.visibilityState === "hidden") controller.endCapture();
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("mousedown", onMouse, true);
    window.addEventListener("auxclick", onMouse, true);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("mousedown", onMouse, true);
      window.removeEventListener("auxclick", onMouse, true);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [capturing, controller]);

  const save = () => controller.save();
  const clear = (target: Target) => controller.clear(target);
  const applyRecommended = () => controller.applyRecommended();
  const applySingleKey = () => controller.applySingleKey();
  const resetMacFn = () => controller.resetMacFn();
  const openInputMonitoring = () => controller.openInputMonitoring();
  const relaunch = () => controller.relaunch();

  const health = status ? listenerHealth(status, platform) : null;
  const showMacBanner = mac && health === "needs-permission";
  const pttSaving = saving === "push-to-talk";

  const statusLine =
    ptt && health ? (
      <span className="flex items-center gap-1.5 text-caption" data-testid="ptt-status">
        <span className={cn("size-1.5 rounded-full", health === "active" ? "bg-emerald-500" : "bg-amber-500")} />
        <span className={health === "active" ? toneIconClasses.success : toneIconClasses.warning}>{HEALTH_LABELS[health]}</span>
        {health === "needs-permission" && (
          <button type="button" className="cursor-pointer text-primary underline" onClick={() => void openInputMonitoring()}>
            Grant access
          </button>
        )}
      </span>
    ) : null;
  const tipLine = !ptt ? (
    <div className="mt-1 text-caption text-muted-foreground" data-testid="ptt-tip">
      Recommended for this device: {shortDisplay(managed, platform)}{" "}
      <button type="button" className="cursor-pointer text-primary underline disabled:opacity-50" disabled={pttSaving} onClick={() => void applyRecommended()}>
        Use it
      </button>
    </div>
  ) : null;

  const monitorText = !status ? "Unknown" : status.state === "installed" && status.paused ? "Paused" : status.state;
  const monitorTone = !status ? "neutral" : status.state === "installed" && !status.paused ? "success" : status.state === "failed" ? "danger" : "warning";

  const chip = (label: string, chord: string | null, onClick: () => void, extraDisabled = false) => {
    const current = chordsEquivalent(ptt, chord, platform);
    return (
      <Button
        size="sm"
        variant={current ? "default" : "outline"}
        disabled={current || pttSaving || extraDisabled}
        onClick={onClick}
        aria-pressed={current}
      >
        {label}
      </Button>
    );
  };

  return (
    <PageSection>
      <PageHeader
        icon={Keyboard}
        title="Shortcuts"
        description="Set the keys that control recording."
        actions={
          <Button variant="ghost" onClick={() => void load()}>
            <RefreshCw className={cn(loading && "animate-spin")} /> Refresh
          </Button>
        }
      />
      {showMacBanner && (
        <Alert
          tone="warning"
          title="Turn on Input Monitoring to finish setup"
          action={
            <div className="flex flex-col gap-1.5">
              <Button size="sm" onClick={() => void openInputMonitoring()}>
                Open Input Monitoring
              </Button>
              <Button size="sm" variant="outline" onClick={() => void relaunch()}>
                Quit & Reopen
              </Button>
            </div>
          }
        >
          macOS requires Input Monitoring before Zandrel can hear your recording shortcut while another app is focused. Your shortcut is saved — it starts
          working as soon as access is granted.
          <div className="mt-1">Enable Zandrel in the list, then reopen the app.</div>
        </Alert>
      )}
      {status && status.hotkey_supported === false && !mac && (
        <Alert tone="warning" title="Global shortcuts unavailable">
          This system doesn't support global shortcuts, so recording keys won't work outside the app.
        </Alert>
      )}
      {status?.last_error && !showMacBanner && (
        <Alert tone="danger" title="Shortcut listener error">
          {status.last_error}
        </Alert>
      )}
      {platform === "windows" && status && status.hook_callback_panics > 0 && (
        <Alert tone="warning" title="Keyboard hook recovered from an error">
          Shortcuts should still work. If they stop responding, click Refresh or restart Zandrel.
        </Alert>
      )}
      <Card className={cn("divide-y", loading && "pointer-events-none opacity-60")}>
        <ShortcutRow
          icon={Mic}
          title="Push-to-Talk"
          subtitle="Hold to record. Release to insert your words."
          captureHint={`Press the keys you want. A single key like ${mac ? "Option" : "Alt"} works great for hold-to-talk — Mouse 4 / 5 work too.`}
          chord={ptt}
          statusLine={statusLine}
          tipLine={tipLine}
          platform={platform}
          saving={pttSaving}
          capturing={capturing === "push-to-talk"}
          captured={captured}
          captureError={captureError}
          onChange={() => startCapture("push-to-talk")}
          onClear={() => void clear("push-to-talk")}
          onSave={() => void save()}
          onCancel={endCapture}
        />
        <ShortcutRow
          icon={ToggleLeft}
          title="Toggle Recording"
          subtitle="Press once to start hands-free. Press again to stop and insert."
          captureHint="Press the keys you want. Pick a combo you won't hit by accident — Mouse 4 / 5 work too."
          chord={toggle}
          platform={platform}
          saving={saving === "toggle-recording"}
          capturing={capturing === "toggle-recording"}
          captured={captured}
          captureError={captureError}
          onChange={() => startCapture("toggle-recording")}
          onClear={() => void clear("toggle-recording")}
          onSave={() => void save()}
          onCancel={endCapture}
        />
        <ShortcutRow
          icon={AppWindow}
          title="Show Widget"
          subtitle="Brings the floating pill to the front. Doesn't start recording."
          chord={showWidget}
          fixed
          platform={platform}
        />
      </Card>
      <div className="flex flex-wrap items-center gap-2 text-caption text-muted-foreground" data-testid="ptt-chips">
        <span>Push-to-talk:</span>
        {mac ? (
          chip("Reset to default · Fn / Globe", "Function", () => void resetMacFn())
        ) : (
          <>
            {chip(`One key · ${shortDisplay(recommended, platform)}`, recommended, () => void applySingleKey(), !recommended)}
            {chip(`Combo · ${shortDisplay(managed, platform)}`, managed, () => void applyRecommended())}
          </>
        )}
        <span>— or capture your own above.</span>
      </div>
      <Card className="p-4">
        <button type="button" className="flex w-full cursor-pointer items-center gap-1.5 text-body font-medium" aria-expanded={troubleOpen} onClick={() => setTroubleOpen((o) => !o)}>
          <ChevronDown className={cn("size-3.5 transition-transform", !troubleOpen && "-rotate-90")} /> Troubleshooting
        </button>
        {troubleOpen && (
          <div className="mt-3 flex flex-col gap-3" data-testid="troubleshooting">
            {loading ? (
              <div className="flex items-center gap-2 text-caption text-muted-foreground">
                <Spinner /> Loading shortcut status…
              </div>
            ) : (
              <>
                <Badge variant={monitorTone} className="self-start" data-testid="monitor-badge">
                  Keyboard monitor: {monitorText}
                </Badge>
                <div className="grid grid-cols-2 gap-2">
                  <div className="rounded-md border p-2">
                    <div className="text-caption text-muted-foreground">Push-to-talk (as detected)</div>
                    <div className="font-mono text-body">{status?.push_to_talk_key ? chordDisplay(status.push_to_talk_key, platform) : "Not set"}</div>
                  </div>
                  <div className="rounded-md border p-2">
                    <div className="text-caption text-muted-foreground">Toggle (as detected)</div>
                    <div className="font-mono text-body">{status?.toggle_recording_key ? chordDisplay(status.toggle_recording_key, platform) : "Not set"}</div>
                  </div>
                </div>
                <p className="text-caption text-muted-foreground">
                  For OS-level automation, the deep link <code className="font-mono">zandrel://toggle-recording</code> also toggles recording.
                </p>
              </>
            )}
          </div>
        )}
      </Card>
    </PageSection>
  );
}
