// The Transcription card: local or cloud, the cloud language, the local model with its
// presets and full list, downloads with progress and the removal of downloaded models.
import { useCallback, useEffect, useRef, useState } from "react";
import { Cloud, Cpu, Download, Trash2 } from "lucide-react";
import { errorText, invoke, isWindowsUserAgent, listen, type ModelInfo, type TranscriptionMode, type Unlisten } from "@/platform";
import { useAuth } from "@/auth/authStore";
import { addNotification } from "@/stores/notificationStore";
import { Alert, Badge, Button, OptionCard } from "@/components/ui";
import { Card } from "@/components/ui/card";
import { cn } from "@/lib/utils";
import { AdvancedSection, ConfirmDialog, ProgressBar, SectionHeader, SegmentedControl, Select, Spinner } from "../kit";
import { formatModelSize } from "../format";
import { CLOUD_LANGUAGES, LOCAL_ACCURACY_PRESETS } from "./settingsData";
import { ActivityClock, withStallWatchdog } from "./stallWatchdog";

export interface TranscriptionValues {
  model: string | null;
  models: ModelInfo[];
  mode: TranscriptionMode;
  language: string;
}

function phaseText(phase: string | null): string {
  if (phase === "verifying") return "Verifying model files...";
  if (phase === "loading") return "Loading model into memory...";
  return "Loading model...";
}

export function localModeNote(model: string | null): string {
  const base = "Private and offline — audio never leaves your computer. ";
  if (model === "parakeet-v3") return `${base}25 languages, auto-detected.`;
  if (model?.includes(".en")) return `${base}English only.`;
  return `${base}Multilingual.`;
}

export function TranscriptionCard({
  values,
  setValues,
}: {
  values: TranscriptionValues;
  setValues(patch: Partial<TranscriptionValues>): void;
}) {
  const auth = useAuth();
  const { model, models, mode, language } = values;
  const [switchingModel, setSwitchingModel] = useState<string | null>(null);
  const [uninstalling, setUninstalling] = useState<string | null>(null);
  const [modeSwitching, setModeSwitching] = useState(false);
  const [languageBusy, setLanguageBusy] = useState(false);
  const [phase, setPhase] = useState<string | null>(null);
  const [progress, setProgress] = useState<{ downloaded: number; total: number; percent: number } | null>(null);
  const [pendingUninstall, setPendingUninstall] = useState<ModelInfo | null>(null);
  const [uninstallAllOpen, setUninstallAllOpen] = useState(false);
  const activity = useRef(new ActivityClock());
  const busyRef = useRef({ model: false, mode: false, uninstall: false });
  busyRef.current = { model: switchingModel !== null, mode: modeSwitching, uninstall: uninstalling !== null };

  useEffect(() => {
    const stops: Unlisten[] = [];
    let ended = false;
    const keep = (u: Unlisten) => (ended ? u() : stops.push(u));
    listen("download-progress", (p) => {
      setProgress({ downloaded: p.downloaded, total: p.total, percent: p.percent });
      activity.current.touch();
    })
      .then(keep)
      .catch(() => undefined);
    listen("model-switch-state", (p) => {
      setPhase(p?.phase ?? null);
      activity.current.touch();
    })
      .then(keep)
      .catch(() => undefined);
    return () => {
      ended = true;
      stops.forEach((u) => u());
    };
  }, []);

  const refresh = useCallback(async () => {
    try {
      const [settings, list, m] = await Promise.all([invoke("get_settings"), invoke("get_models"), invoke("get_transcription_mode")]);
      setValues({ model: settings.model || null, models: list, mode: m === "cloud" ? "cloud" : "local" });
    } catch (err) {
      console.error("Failed to refresh transcription state:", err);
    }
  }, [setValues]);

  const nameOf = (id: string) => models.find((m) => m.name === id)?.display_name || id;

  const switchMode = async (next: TranscriptionMode) => {
    if (busyRef.current.mode || busyRef.current.model || next === mode) return;
    if (next === "cloud" && !auth.isAuthenticated) {
      addNotification("error", "Sign in to use cloud transcription.");
      return;
    }
    setModeSwitching(true);
    setPhase(null);
    try {
      const lang = next === "cloud" && language && language !== "auto" ? language : null;
      await withStallWatchdog(
        invoke("set_transcription_mode", { mode: next, language: lang }),
        next === "cloud" ? "Switching to cloud transcription" : "Switching to local transcription",
        activity.current,
      );
      setValues({ mode: next });
      if (next === "local") {
        const [settings, list] = await Promise.all([invoke("get_settings").catch(() => null), invoke("get_models").catch(() => null)]);
        if (settings) setValues({ model: settings.model || null });
        if (list) setValues({ models: list });
      }
      addNotification("success", next === "cloud" ? "Switched to cloud transcription" : "Switched to local transcription");
    } catch (err) {
      addNotification("error", `Failed to switch mode: ${errorText(err)}`);
      await refresh();
    } finally {
      setModeSwitching(false);
      setPhase(null);
    }
  };

  const changeLanguage = async (code: string) => {
    if (languageBusy || code === language) return;
    const previous = language;
    setLanguageBusy(true);
    setValues({ language: code });
    try {
      await invoke("set_cloud_language", { language: code === "auto" ? null : code });
    } catch (err) {
      setValues({ language: previous });
      addNotification("error", `Failed to update cloud language: ${errorText(err)}`);
    } finally {
      setLanguageBusy(false);
    }
  };

  const switchModel = async (id: string) => {
    if (busyRef.current.model || busyRef.current.mode || id === model) return;
    setSwitchingModel(id);
    setPhase(null);
    setProgress(null);
    const label = nameOf(id);
    try {
      await withStallWatchdog(
        (async () => {
          const row = models.find((m) => m.name === id);
          if (row && !row.downloaded) {
            await invoke("download_model", { modelName: id });
            setValues({ models: await invoke("get_models") });
          }
          await invoke("load_model", { modelName: id });
          const settings = await invoke("get_settings");
          await invoke("update_settings", { settings: { ...settings, model: id } });
        })(),
        `Switching to ${label}`,
        activity.current,
      );
      setValues({ model: id });
      addNotification("success", `Switched to ${label} model`);
    } catch (err) {
      addNotification("error", `Failed to switch model: ${errorText(err)}`);
      await refresh();
    } finally {
      setSwitchingModel(null);
      setPhase(null);
      setProgress(null);
    }
  };

  const anyBusy = () => busyRef.current.uninstall || busyRef.current.model || busyRef.current.mode;

  const uninstall = async (row: ModelInfo) => {
    if (anyBusy()) return;
    setUninstalling(row.name);
    try {
      await invoke("delete_model", { modelName: row.name });
      setValues({ models: await invoke("get_models") });
      if (row.name === model) await refresh();
      const inList = models.some((m) => m.name === row.name);
      addNotification("success", `Uninstalled ${row.display_name || row.name}${inList ? ` — ${formatModelSize(row.size_mb)} freed` : ""}`);
    } catch (err) {
      addNotification("error", `Failed to uninstall model: ${errorText(err)}`);
      await refresh();
    } finally {
      setUninstalling(null);
    }
  };

  const uninstallAll = async () => {
    if (anyBusy()) return;
    const onDisk = models.filter((m) => m.downloaded);
    if (onDisk.length === 0) return;
    let failures = 0;
    for (const row of onDisk) {
      setUninstalling(row.name);
      busyRef.current.uninstall = true;
      try {
        await invoke("delete_model", { modelName: row.name });
      } catch (err) {
        failures += 1;
        addNotification("error", `Failed to uninstall ${row.display_name}: ${errorText(err)}`);
      }
    }
    setUninstalling(null);
    try {
      setValues({ models: await invoke("get_models") });
    } catch {
      // the refresh below reads the list again
    }
    await refresh();
    if (failures === 0) addNotification("success", "Removed all downloaded local models");
  };

  const preset = LOCAL_ACCURACY_PRESETS.find((p) => p.id === model);
  const currentRow = models.find((m) => m.name === model);
  const onDisk = models.filter((m) => m.downloaded);
  const diskSize = formatModelSize(onDisk.reduce((sum, m) => sum + m.size_mb, 0));
  const locked = switchingModel !== null || modeSwitching;
  const switchStatus = (id: string) =>
    progress && progress.percent < 100 ? (
      <span>
        Downloading {nameOf(id)}... {Math.round(progress.percent)}%
      </span>
    ) : (
      <span>{phaseText(phase)}</span>
    );

  return (
    <Card className="p-4 xl:col-span-2" data-testid="transcription-card">
      <SectionHeader
        title="Transcription"
        actions={
          modeSwitching && (
            <span className="flex items-center gap-1.5 text-caption text-muted-foreground">
              <Spinner /> Switching...
            </span>
          )
        }
      />
      <div className="flex flex-wrap items-center gap-3">
        <SegmentedControl
          ariaLabel="Transcription mode"
          options={[
            { value: "local", label: "Local", icon: Cpu },
            { value: "cloud", label: "Cloud", icon: Cloud },
          ]}
          value={mode}
          disabled={locked}
          onChange={(v) => void switchMode(v)}
        />
        <span className="text-caption text-muted-foreground">{mode === "local" ? localModeNote(model) : "More accurate, supports 100+ languages."}</span>
      </div>

      {mode === "cloud" && !auth.isAuthenticated && (
        <Alert className="mt-3" tone="warning" title="Sign in required">
          Cloud transcription runs on the Orvakin service, so it needs an Orvakin account. Sign in from the Account card below.
        </Alert>
      )}
      {mode === "cloud" && auth.isAuthenticated && (
        <div className="mt-3 flex flex-col gap-1">
          <span className="text-caption font-medium">Language</span>
          <Select className="w-52" aria-label="Language" value={language} disabled={languageBusy || modeSwitching} onChange={(e) => void changeLanguage(e.target.value)}>
            {CLOUD_LANGUAGES.map(([code, label]) => (
              <option key={code} value={code}>
                {label}
              </option>
            ))}
          </Select>
          <span className="text-caption text-muted-foreground">Transcribe in this language, or let Auto-detect decide.</span>
        </div>
      )}

      {mode === "local" && (
        <div className="mt-3 flex flex-col gap-3">
          <div className="flex flex-wrap items-center gap-3">
            <SegmentedControl
              ariaLabel="Local accuracy"
              size="sm"
              options={[
                ...LOCAL_ACCURACY_PRESETS.map((p) => ({ value: p.id as string, label: p.label })),
                ...(preset ? [] : [{ value: "custom", label: "Custom" }]),
              ]}
              value={preset ? preset.id : "custom"}
              disabled={locked}
              onChange={(v) => {
                if (v !== "custom") void switchModel(v);
              }}
            />
            <span className="text-caption text-muted-foreground" data-testid="accuracy-hint">
              {preset ? preset.hint : `Using ${model ? nameOf(model) : "no model"} — pick a different one under All models.`}
              {currentRow && !currentRow.downloaded && ` Downloads ${currentRow.size_mb} MB on first use.`}
            </span>
          </div>
          {switchingModel && (
            <div className="flex flex-col gap-1.5 text-caption text-muted-foreground" data-testid="switch-progress">
              {progress && progress.percent < 100 ? (
                <>
                  <ProgressBar percent={progress.percent} />
                  {switchStatus(switchingModel)}
                </>
              ) : (
                <span className="flex items-center gap-1.5">
                  <Spinner /> {phaseText(phase)}
                </span>
              )}
            </div>
          )}
          {isWindowsUserAgent() && model && /medium|large/i.test(model) && (
            <Alert tone="warning" title="This model is slow on Windows">
              Large models run on the CPU here and can take minutes per transcription. Use <span className="font-medium">Fast</span> or{" "}
              <span className="font-medium">Balanced</span>, or switch to Cloud.
            </Alert>
          )}
          <AdvancedSection summary="All models">
            {models.length === 0 ? (
              <div className="flex items-center gap-2 text-caption text-muted-foreground">
                <Spinner /> Loading models...
              </div>
            ) : (
              <div className="flex flex-col gap-1.5">
                {models.map((m) => {
                  const selected = m.name === model;
                  const disabled = locked || uninstalling !== null;
                  return (
                    <div key={m.name} className="flex items-center gap-1.5">
                      <OptionCard
                        showCheck={false}
                        selected={selected}
                        disabled={disabled}
                        aria-label={`${m.display_name} model`}
                        className={cn("flex flex-1 items-center gap-3", switchingModel && switchingModel !== m.name && "opacity-50")}
                        padding={10}
                        onClick={() => void switchModel(m.name)}
                      >
                        <div className="min-w-0 flex-1">
                          <div className="text-body font-medium">{m.display_name}</div>
                          <div className="flex items-center gap-1.5 text-caption text-muted-foreground">
                            {m.size_mb} MB
                            {!m.downloaded && (
                              <Badge size="sm">
                                <Download className="size-2.5" /> Download
                              </Badge>
                            )}
                          </div>
                          {switchingModel === m.name && (
                            <div className="mt-1 flex items-center gap-1.5 text-caption text-muted-foreground">
                              <Spinner />
                              {progress && progress.percent < 100 ? `Downloading... ${Math.round(progress.percent)}%` : phaseText(phase)}
                            </div>
                          )}
                        </div>
                        <span className={cn("flex size-3.5 items-center justify-center rounded-full border", selected && "border-primary")}>
                          {selected && <span className="size-2 rounded-full bg-primary" />}
                        </span>
                      </OptionCard>
                      {m.downloaded && (
                        <Button
                          size="icon"
                          variant="destructiveGhost"
                          aria-label={`Uninstall ${m.display_name}`}
                          title={`Uninstall ${m.display_name}`}
                          disabled={disabled}
                          onClick={() => setPendingUninstall(m)}
                        >
                          {uninstalling === m.name ? <Spinner /> : <Trash2 />}
                        </Button>
                      )}
                    </div>
                  );
                })}
              </div>
            )}
          </AdvancedSection>
        </div>
      )}

      {onDisk.length > 0 && (
        <AdvancedSection summary={`Local model storage — ${onDisk.length} ${onDisk.length > 1 ? "models" : "model"}, ${diskSize} on disk`}>
          <p className="mb-2 text-caption text-muted-foreground">
            Remove downloaded models you no longer need to free up disk space. You can re-download any of them later from this list.
          </p>
          <div className="flex flex-col divide-y">
            {onDisk.map((m) => (
              <div key={m.name} className="flex items-center gap-2 py-1.5">
                <span className="flex-1 text-body">{m.display_name}</span>
                <span className="text-caption text-muted-foreground">{formatModelSize(m.size_mb)}</span>
                {m.name === model && mode === "local" && <Badge size="sm">In use</Badge>}
                <Button size="sm" variant="destructiveGhost" disabled={locked || uninstalling !== null} onClick={() => setPendingUninstall(m)}>
                  {uninstalling === m.name ? <Spinner /> : <Trash2 />} Uninstall
                </Button>
              </div>
            ))}
          </div>
          {onDisk.length > 1 && (
            <Button className="mt-2" size="sm" variant="destructiveOutline" disabled={locked || uninstalling !== null} onClick={() => setUninstallAllOpen(true)}>
              Uninstall all ({diskSize})
            </Button>
          )}
        </AdvancedSection>
      )}

      <ConfirmDialog
        open={pendingUninstall !== null}
        onOpenChange={(o) => !o && setPendingUninstall(null)}
        title={`Uninstall ${pendingUninstall?.display_name || "model"}?`}
        description={
          pendingUninstall
            ? `This deletes the model from your computer and frees ${formatModelSize(pendingUninstall.size_mb)}. You can re-download it anytime.`
            : "This deletes the model from your computer. You can re-download it anytime."
        }
        confirmLabel="Uninstall"
        variant="destructive"
        onConfirm={() => {
          if (pendingUninstall) void uninstall(pendingUninstall);
        }}
      />
      <ConfirmDialog
        open={uninstallAllOpen}
        onOpenChange={setUninstallAllOpen}
        title="Uninstall all local models?"
        description={`This deletes every downloaded local model from your computer and frees ${diskSize}. You can re-download them anytime.`}
        confirmLabel="Uninstall all"
        variant="destructive"
        onConfirm={() => void uninstallAll()}
      />
    </Card>
  );
}
