// The settings page: every control edits one native setting through one command and shows
// the outcome as a notification.
import { useCallback, useEffect, useRef, useState } from "react";
import { Download, LogIn, LogOut, RefreshCw, Save, Settings, ShieldCheck } from "lucide-react";
import { appInfo, errorText, invoke, opener, userAgent } from "@/platform";
import { useAuth } from "@/auth/authStore";
import { addNotification } from "@/stores/notificationStore";
import { Badge, Button, Logo, OptionCard } from "@/components/ui";
import { Card } from "@/components/ui/card";
import { Switch } from "@/components/ui/switch";
import { cn } from "@/lib/utils";
import { useTheme } from "@/theme/ThemeProvider";
import { themeCatalogue } from "@/theme/themes";
import { useAutoHideOverlayWhenIdle, useLockPosition, usePillStyle } from "@/widget/settingStores";
import type { PillStyle } from "@/platform";
import { PageHeader, PageSection, ProgressBar, SectionHeader, SegmentedControl, SettingRow, Spinner } from "../kit";
import type { Updater } from "../updates/useUpdater";
import { MicrophoneCard } from "./MicrophoneCard";
import { TranscriptionCard, type TranscriptionValues } from "./TranscriptionCard";
import { SUPPORT_EMAIL, launchAtLoginDescription, widgetShortcut, widgetVisibility, type WidgetVisibility } from "./settingsData";

type ToggleKey = "launchAtLogin" | "recordingSounds" | "muteSystem" | "copyToClipboard" | "autoEnhance";

interface ToggleSetting {
  title: string;
  description: string;
  command: "set_launch_at_login" | "set_recording_sound_enabled" | "set_mute_system_audio_while_recording" | "set_copy_to_clipboard" | "set_auto_enhance_prompt";
  on: string;
  off: string;
}

const BEHAVIOR: [ToggleKey, ToggleSetting][] = [
  ["launchAtLogin", { title: "Launch at login", description: "Start Zandrel automatically when you log in, hidden in the menu bar.", command: "set_launch_at_login", on: "Zandrel will launch automatically at login", off: "Zandrel will no longer launch at login" }],
  ["recordingSounds", { title: "Recording sounds", description: "Chime when recording starts and stops.", command: "set_recording_sound_enabled", on: "Recording sounds on — a chime plays when the mic opens and closes", off: "Recording sounds off" }],
  ["muteSystem", { title: "Pause other audio while you talk", description: "Mutes your speakers during recording so the mic stays clean.", command: "set_mute_system_audio_while_recording", on: "System audio will mute while recording", off: "System audio mute disabled" }],
  ["copyToClipboard", { title: "Copy instead of typing it for you", description: "Puts transcripts on your clipboard to paste yourself.", command: "set_copy_to_clipboard", on: "Transcripts will be copied to your clipboard to paste manually", off: "Transcripts will be pasted into the focused text field" }],
  ["autoEnhance", { title: "Auto Enhance Prompt", description: "Rewrites every dictation into a polished AI prompt before pasting — no button click needed.", command: "set_auto_enhance_prompt", on: "Every dictation will be enhanced into a polished AI prompt before pasting", off: "Dictations will be pasted as transcribed — use the widget button to enhance" }],
];

const MAX_INSTRUCTIONS = 2000;

function FormattingSettings() {
  const [loading, setLoading] = useState(true);
  const [text, setText] = useState("");
  const [saved, setSaved] = useState("");
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    invoke("get_custom_instructions")
      .then((v) => {
        setText(v ?? "");
        setSaved(v ?? "");
      })
      .catch((err) => {
        console.error("Failed to load custom instructions:", err);
        setText("");
        setSaved("");
      })
      .finally(() => setLoading(false));
  }, []);
  const save = async () => {
    const instructions = text.trim();
    setSaving(true);
    try {
      await invoke("set_custom_instructions", { instructions });
      setText(instructions);
      setSaved(instructions);
      addNotification("success", "Formatting instructions saved.");
    } catch (err) {
      addNotification("error", `Failed to save: ${errorText(err)}`);
    } finally {
      setSaving(false);
    }
  };
  return (
    <Card className="p-4 xl:col-span-2">
      <SectionHeader title="Formatting" description="Tell Zandrel how to style your transcripts." />
      {loading ? (
        <div className="flex items-center gap-2 text-caption text-muted-foreground">
          <Spinner /> Loading...
        </div>
      ) : (
        <>
          <textarea
            aria-label="Formatting instructions"
            rows={4}
            maxLength={MAX_INSTRUCTIONS}
            value={text}
            onChange={(e) => setText(e.target.value)}
            placeholder={'e.g. "Use all lowercase in Slack" or "Break text into paragraphs."'}
            className="w-full resize-none rounded-[var(--radius)] border border-input bg-background/60 p-2.5 text-body focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-primary"
          />
          <div className="mt-1.5 flex items-center justify-between">
            <span className="text-caption text-muted-foreground">{text.length.toLocaleString("en-US")} / 2,000</span>
            <Button size="sm" disabled={text === saved || saving} onClick={() => void save()}>
              {saving ? <Spinner /> : <Save />} Save
            </Button>
          </div>
        </>
      )}
    </Card>
  );
}

const PILL_TILES: { style: PillStyle; label: string; aria: string }[] = [
  { style: "logo-and-text", label: "Logo & Text", aria: "Logo and text" },
  { style: "logo-only", label: "Logo", aria: "Logo only" },
  { style: "logo-only-monochrome", label: "Monochrome", aria: "Monochrome logo" },
];

export default function SettingsView({ updater }: { updater: Updater }) {
  const auth = useAuth();
  const { theme, setTheme } = useTheme();
  const { pillStyle, setPillStyle } = usePillStyle();
  const { widgetLocked, setWidgetLocked } = useLockPosition();
  const { autoHideOverlayWhenIdle, setAutoHideOverlayWhenIdle } = useAutoHideOverlayWhenIdle();
  const [transcription, setTranscription] = useState<TranscriptionValues>({ model: null, models: [], mode: "local", language: "en" });
  const patchTranscription = useCallback((p: Partial<TranscriptionValues>) => setTranscription((t) => ({ ...t, ...p })), []);
  const [shown, setShown] = useState(true);
  const [followCursor, setFollowCursor] = useState(true);
  const [toggles, setToggles] = useState<Record<ToggleKey, boolean>>({
    launchAtLogin: false,
    recordingSounds: true,
    muteSystem: false,
    copyToClipboard: false,
    autoEnhance: false,
  });
  const [micBoost, setMicBoost] = useState(1);
  const [version, setVersion] = useState<string | null>(null);
  const [busy, setBusy] = useState<Record<string, boolean>>({});
  const busyRef = useRef<Record<string, boolean>>({});
  const shortcut = widgetShortcut(userAgent());

  const setBusyFlag = (key: string, value: boolean) => {
    busyRef.current = { ...busyRef.current, [key]: value };
    setBusy(busyRef.current);
  };

  useEffect(() => {
    const log = (what: string) => (err: unknown) => console.error(`Failed to read ${what}:`, err);
    invoke("get_settings")
      .then((s) => {
        patchTranscription({ model: s.model || null, language: s.language ? s.language : "en" });
        setShown(s.show_overlay !== false);
      })
      .catch(log("settings"));
    invoke("get_cursor_follow_enabled").then(setFollowCursor, log("follow-cursor setting"));
    invoke("get_models").then((models) => patchTranscription({ models }), log("models"));
    invoke("get_transcription_mode").then((m) => patchTranscription({ mode: m === "cloud" ? "cloud" : "local" }), log("transcription mode"));
    const readToggle = (key: ToggleKey, p: Promise<boolean>) =>
      p.then((v) => setToggles((t) => ({ ...t, [key]: v === true })), log(key));
    readToggle("muteSystem", invoke("get_mute_system_audio_while_recording"));
    readToggle("recordingSounds", invoke("get_recording_sound_enabled"));
    readToggle("copyToClipboard", invoke("get_copy_to_clipboard"));
    readToggle("launchAtLogin", invoke("get_launch_at_login"));
    readToggle("autoEnhance", invoke("get_auto_enhance_prompt"));
    invoke("get_input_gain").then((g) => {
      if (typeof g === "number") setMicBoost(g);
    }, log("mic boost"));
    appInfo.version().then(setVersion).catch(() => undefined);
  }, [patchTranscription]);

  const flip = async (key: ToggleKey, toggle: ToggleSetting, enabled: boolean) => {
    if (busyRef.current[key]) return;
    setBusyFlag(key, true);
    const previous = toggles[key];
    setToggles((t) => ({ ...t, [key]: enabled }));
    try {
      await invoke(toggle.command, { enabled });
      if (key === "recordingSounds" && enabled) invoke("play_recording_sound_preview").catch(() => undefined);
      addNotification("success", enabled ? toggle.on : toggle.off);
    } catch (err) {
      setToggles((t) => ({ ...t, [key]: previous }));
      addNotification("error", `Failed to update setting: ${errorText(err)}`);
    } finally {
      setBusyFlag(key, false);
    }
  };

  const visibility = widgetVisibility(shown, autoHideOverlayWhenIdle);
  const changeVisibility = async (next: WidgetVisibility) => {
    if (busyRef.current.visibility || next === visibility) return;
    setBusyFlag("visibility", true);
    const wasShown = shown;
    try {
      if (next === "hidden") {
        setShown(false);
        await invoke("set_overlay_visible", { visible: false });
        addNotification("success", `Widget hidden — press ${shortcut} or use the tray menu to bring it back.`);
      } else {
        if (!wasShown) {
          setShown(true);
          await invoke("set_overlay_visible", { visible: true });
        }
        await setAutoHideOverlayWhenIdle(next === "recording");
        addNotification("success", next === "recording" ? "Widget appears only while you record." : "Widget stays visible on screen.");
      }
    } catch (err) {
      // The first call may have gone through: show what the core stored, not what we assumed.
      setShown(wasShown);
      try {
        const stored = await invoke("get_settings");
        setShown(stored.show_overlay !== false);
      } catch (readErr) {
        console.error("Failed to read widget visibility:", readErr);
      }
      addNotification("error", `Could not update widget visibility: ${errorText(err)}`);
    } finally {
      setBusyFlag("visibility", false);
    }
  };

  const changeFollow = async (enabled: boolean) => {
    if (busyRef.current.follow) return;
    setBusyFlag("follow", true);
    const previous = followCursor;
    setFollowCursor(enabled);
    try {
      await invoke("set_cursor_follow_enabled", { enabled });
      addNotification("success", enabled ? "Widget will follow your cursor across monitors" : "Widget will stay on its current monitor");
    } catch (err) {
      setFollowCursor(previous);
      addNotification("error", `Could not update follow-cursor setting: ${errorText(err)}`);
    } finally {
      setBusyFlag("follow", false);
    }
  };

  const changeLock = async (enabled: boolean) => {
    if (busyRef.current.lock) return;
    setBusyFlag("lock", true);
    try {
      await setWidgetLocked(enabled);
      addNotification("success", enabled ? "Widget locked to the bottom-center of your screen" : "Widget unlocked — drag it anywhere");
    } catch (err) {
      addNotification("error", `Could not update lock setting: ${errorText(err)}`);
    } finally {
      setBusyFlag("lock", false);
    }
  };

  const changePillStyle = async (style: PillStyle) => {
    try {
      await setPillStyle(style);
    } catch (err) {
      console.error("Failed to update pill style:", err);
      addNotification("error", `Could not update widget appearance: ${errorText(err)}`);
    }
  };

  const support = updater.updateSupport;
  const user = auth.isAuthenticated ? auth.user : null;

  return (
    <PageSection>
      <PageHeader icon={Settings} title="Settings" description="Transcription, widget, and account." />
      <div className="grid grid-cols-1 gap-4 xl:grid-cols-2">
        <TranscriptionCard values={transcription} setValues={patchTranscription} />
        <MicrophoneCard micBoost={micBoost} setMicBoost={setMicBoost} />

        <Card className="p-4" data-testid="behavior-card">
          <SectionHeader title="Behavior" />
          <div className="divide-y">
            {BEHAVIOR.map(([key, toggle]) => (
              <SettingRow
                key={key}
                title={toggle.title}
                description={key === "launchAtLogin" ? launchAtLoginDescription(userAgent()) : toggle.description}
                control={
                  <Switch
                    aria-label={toggle.title}
                    checked={toggles[key]}
                    onCheckedChange={(v) => void flip(key, toggle, v)}
                  />
                }
              />
            ))}
          </div>
        </Card>

        {/* Sized to its content: stretched beside the taller behaviour card it showed an empty band. */}
        <Card className="p-4 xl:self-start" data-testid="widget-card">
          <SectionHeader title="Floating Widget" />
          <div className="divide-y">
            <SettingRow
              title="Show widget"
              description={
                visibility === "hidden"
                  ? `Hidden — ${shortcut} brings it back.`
                  : visibility === "recording"
                    ? "Appears only while you record."
                    : "The pill that shows recording status."
              }
              control={
                <SegmentedControl
                  ariaLabel="Widget visibility"
                  size="sm"
                  value={visibility}
                  options={[
                    { value: "always", label: "Always" },
                    { value: "recording", label: "Recording" },
                    { value: "hidden", label: "Hidden" },
                  ]}
                  onChange={(v) => void changeVisibility(v)}
                />
              }
            />
            <SettingRow
              title="Follow cursor across monitors"
              description="Jumps to the monitor your cursor is on."
              disabled={widgetLocked}
              control={
                <Switch
                  aria-label="Follow cursor across monitors"
                  checked={followCursor}
                  disabled={busy.follow || widgetLocked}
                  onCheckedChange={(v) => void changeFollow(v)}
                />
              }
            />
            <SettingRow
              title="Lock position"
              description="Pin the pill above the dock and stop dragging."
              control={<Switch aria-label="Lock position" checked={widgetLocked} onCheckedChange={(v) => void changeLock(v)} />}
            />
            <div className="pt-3">
              <div className="mb-2 text-micro font-semibold uppercase tracking-wide text-muted-foreground">Style</div>
              <div className="grid grid-cols-3 gap-2">
                {PILL_TILES.map((t) => (
                  <OptionCard
                    key={t.style}
                    aria-label={t.aria}
                    selected={pillStyle === t.style}
                    checkPosition="corner"
                    padding={8}
                    className="flex h-12 items-center justify-center gap-1.5"
                    onClick={() => void changePillStyle(t.style)}
                  >
                    <span className="flex items-center gap-1 rounded-full border bg-background px-1.5 py-1">
                      <Logo size={14} className={cn(t.style === "logo-only-monochrome" && "widget-logo-monochrome")} />
                      {t.style === "logo-and-text" && <span className="text-micro font-semibold">Zandrel</span>}
                    </span>
                    <span className="whitespace-nowrap text-caption">{t.label}</span>
                  </OptionCard>
                ))}
              </div>
            </div>
          </div>
        </Card>

        <FormattingSettings />

        <Card className="p-4 xl:col-span-2">
          <SectionHeader title="Theme" />
          <div className="grid grid-cols-2 gap-2">
            {themeCatalogue.map((t) => {
              const dark = t.mode === "dark";
              return (
                <OptionCard
                  key={t.id}
                  aria-label={`${t.label} theme`}
                  title={t.description}
                  selected={theme === t.id}
                  padding={10}
                  className="flex items-center gap-3"
                  onClick={() => setTheme(t.id)}
                >
                  <span
                    className="flex h-7 w-12 items-center justify-center gap-1 rounded-md border"
                    style={{ background: t.preview.bg, borderColor: dark ? "rgba(255,255,255,0.1)" : "rgba(0,0,0,0.1)" }}
                  >
                    <span className="size-2.5 rounded-full" style={{ background: t.preview.primary }} />
                    <span
                      className="size-2.5 rounded-full border"
                      style={{ background: t.preview.card, borderColor: dark ? "rgba(255,255,255,0.15)" : "rgba(0,0,0,0.12)" }}
                    />
                  </span>
                  <span className="text-body font-medium">{t.label}</span>
                </OptionCard>
              );
            })}
          </div>
        </Card>

        <Card className="p-4 xl:col-span-2" data-testid="account-card">
          <SectionHeader title="Account" />
          {user ? (
            <div className="flex items-center gap-3">
              <span className="flex size-10 shrink-0 items-center justify-center rounded-full bg-primary/15 font-bold text-primary">
                {user.email.slice(0, 2).toUpperCase()}
              </span>
              <div className="min-w-0 flex-1">
                <div className="truncate text-body font-medium">{user.email}</div>
                <Badge size="sm" variant={user.emailVerified ? "success" : "warning"}>
                  <ShieldCheck className="size-2.5" /> {user.emailVerified ? "Verified account" : "Unverified account"}
                </Badge>
              </div>
              <Button variant="destructiveOutline" disabled={auth.isLoading} onClick={() => void auth.logout()}>
                <LogOut /> {auth.isLoading ? "Signing out..." : "Sign Out"}
              </Button>
            </div>
          ) : (
            <div className="flex items-center gap-3">
              <div className="flex-1">
                <div className="text-body font-medium">Not signed in</div>
                <div className="text-caption text-muted-foreground">Sign in to sync your settings and history across devices.</div>
              </div>
              <Button disabled={auth.isLoading} onClick={() => void auth.startLogin()}>
                <LogIn /> {auth.isLoading ? "Signing in..." : "Sign In"}
              </Button>
            </div>
          )}
        </Card>
      </div>

      <footer className="flex flex-col items-center gap-2 text-caption text-muted-foreground" data-testid="settings-footer">
        <div className="flex flex-wrap items-center justify-center gap-1.5">
          <span>Zandrel {version ? `v${version}` : "..."}</span>
          <span>·</span>
          <button
            type="button"
            className="inline-flex cursor-pointer items-center gap-1 hover:text-foreground disabled:cursor-default disabled:opacity-60"
            disabled={updater.isChecking || updater.isDownloading || support.isLoading || !support.canAutoUpdate}
            onClick={() => void updater.checkForUpdates()}
          >
            {updater.isChecking ? (
              <>
                <Spinner className="size-3" /> Checking...
              </>
            ) : (
              <>
                <RefreshCw className="size-3" /> {support.canAutoUpdate ? "Check for updates" : "Updates managed by OS"}
              </>
            )}
          </button>
          <span>·</span>
          <button type="button" className="cursor-pointer underline hover:text-foreground" onClick={() => void opener.openUrl(`mailto:${SUPPORT_EMAIL}`).catch(() => undefined)}>
            {SUPPORT_EMAIL}
          </button>
        </div>
        {support.status && <div data-testid="update-status">{support.status}</div>}
        {support.manualDownloadLabel && support.manualDownloadUrl && (
          <Button size="sm" variant="ghost" onClick={() => void opener.openUrl(support.manualDownloadUrl!).catch(() => undefined)}>
            <Download /> {support.manualDownloadLabel}
          </Button>
        )}
        {updater.isDownloading && updater.downloadProgress !== null && (
          <div className="flex flex-col items-center gap-1">
            <ProgressBar className="w-48" percent={updater.downloadProgress} />
            <span>{updater.downloadProgress < 0 ? "Downloading..." : `Downloading... ${updater.downloadProgress}%`}</span>
          </div>
        )}
      </footer>
    </PageSection>
  );
}

