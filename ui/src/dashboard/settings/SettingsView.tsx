// The settings page: every control edits one native setting through one command and shows
// the outcome as a notification.
import { useEffect } from "react";
import { Download, LogIn, LogOut, RefreshCw, Save, Settings, ShieldCheck } from "lucide-react";
import { appInfo, opener, userAgent } from "@/platform";
import { useAuth } from "@/auth/authStore";
import { Badge, Button, Logo, OptionCard } from "@/components/ui";
import { Card } from "@/components/ui/card";
import { Textarea } from "@/components/ui/input";
import { Switch } from "@/components/ui/switch";
import { cn } from "@/lib/utils";
import { useControllerState, useOwnedController } from "@/lib/useController";
import { useTheme } from "@/theme/ThemeProvider";
import { themeCatalogue } from "@/theme/themes";
import { useAutoHideOverlayWhenIdle, useLockPosition, usePillStyle } from "@/widget/settingStores";
import type { PillStyle } from "@/platform";
import { LiveCount, PageHeader, PageSection, ProgressBar, SectionHeader, SegmentedControl, SettingRow, Spinner } from "../kit";
import { pageDeps } from "../frame/commandDeps";
import type { Updater } from "../updates/useUpdater";
import { MicrophoneCard } from "./MicrophoneCard";
import { TranscriptionCard } from "./TranscriptionCard";
import { SettingsController, type FormattingController } from "./settingsController";
import { BEHAVIOR, SUPPORT_EMAIL, launchAtLoginDescription, widgetShortcut, widgetVisibility } from "./settingsData";

const MAX_INSTRUCTIONS = 2000;

function FormattingSettings({ controller }: { controller: FormattingController }) {
  const { loading, text, saved, saving } = useControllerState(controller);
  useEffect(() => controller.start(), [controller]);
  const setText = (value: string) => controller.setText(value);
  const save = () => controller.save();
  return (
    <Card className="p-4 xl:col-span-2">
      <SectionHeader title="Formatting" description="Tell Zandrel how to style your transcripts." />
      {loading ? (
        <div className="flex items-center gap-2 text-caption text-muted-foreground">
          <Spinner /> Loading...
        </div>
      ) : (
        <>
          <Textarea
            aria-label="Formatting instructions"
            rows={4}
            maxLength={MAX_INSTRUCTIONS}
            value={text}
            onChange={(e) => setText(e.target.value)}
            placeholder={'e.g. "Use all lowercase in Slack" or "Break text into paragraphs."'}
            className="shadow-none"
          />
          <div className="mt-1.5 flex items-center justify-between">
            <LiveCount>{text.length.toLocaleString("en-US")} / 2,000</LiveCount>
            {/* The press leaves the caret in the box: keys typed before it that a busy page takes
                after it (pointer and key events queue apart) still land in the box, not on the button. */}
            <Button size="sm" disabled={text === saved || saving} onMouseDown={(e) => e.preventDefault()} onClick={() => void save()}>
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
  const shortcut = widgetShortcut(userAgent());
  const controller = useOwnedController(() => new SettingsController({ ...pageDeps, appVersion: () => appInfo.version() }, shortcut));
  const { shown, followCursor, toggles, version, busy } = useControllerState(controller);

  const visibility = widgetVisibility(shown, autoHideOverlayWhenIdle);
  const changeVisibility = (next: typeof visibility) =>
    controller.changeVisibility(next, { value: autoHideOverlayWhenIdle, set: setAutoHideOverlayWhenIdle });
  const changeFollow = (enabled: boolean) => controller.changeFollow(enabled);
  const changeLock = (enabled: boolean) => controller.changeLock(enabled, { value: widgetLocked, set: setWidgetLocked });
  const changePillStyle = (style: PillStyle) => controller.changePillStyle(style, { value: pillStyle, set: setPillStyle });

  const support = updater.updateSupport;
  const user = auth.isAuthenticated ? auth.user : null;

  return (
    <PageSection>
      <PageHeader icon={Settings} title="Settings" description="Transcription, widget, and account." />
      <div className="grid grid-cols-1 gap-4 xl:grid-cols-2">
        <TranscriptionCard controller={controller.transcription} />
        <MicrophoneCard controller={controller.microphone} />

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
                    onCheckedChange={(v) => void controller.flip(key, v)}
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

        <FormattingSettings controller={controller.formatting} />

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

