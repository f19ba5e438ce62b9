// The Transcription card: local or cloud, the cloud language, the local model with its
// presets and full list, downloads with progress and the removal of downloaded models.
import { useEffect, useState } from "react";
import { Cloud, Cpu, Download, Trash2 } from "lucide-react";
import { isWindowsUserAgent, type ModelInfo } from "@/platform";
import { useAuth } from "@/auth/authStore";
import { Alert, Badge, Button, OptionCard } from "@/components/ui";
import { Card } from "@/components/ui/card";
import { cn } from "@/lib/utils";
import { useControllerState } from "@/lib/useController";
import { AdvancedSection, ConfirmDialog, ProgressBar, SectionHeader, SegmentedControl, Select, Spinner } from "../kit";
import { createDialogSlot, useDialogSlot, type DialogSlot } from "../kit/dialogSlot";
import { formatModelSize } from "../format";
import { CLOUD_LANGUAGES, LOCAL_ACCURACY_PRESETS } from "./settingsData";
import type { TranscriptionController } from "./transcriptionController";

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

// The removal confirmations subscribe to their own slots: opening one renders the dialog, not the card
// with its list of every model.
function UninstallDialog({ slot, onConfirm }: { slot: DialogSlot<ModelInfo>; onConfirm(row: ModelInfo): void }) {
  const pending = useDialogSlot(slot);
  return (
    <ConfirmDialog
      open={pending !== null}
      onOpenChange={(o) => !o && slot.close()}
      title={`Uninstall ${pending?.display_name || "model"}?`}
      description={
        pending
          ? `This deletes the model from your computer and frees ${formatModelSize(pending.size_mb)}. You can re-download it anytime.`
          : "This deletes the model from your computer. You can re-download it anytime."
      }
      confirmLabel="Uninstall"
      variant="destructive"
      onConfirm={() => {
        if (pending) onConfirm(pending);
      }}
    />
  );
}

function UninstallAllDialog({ slot, diskSize, onConfirm }: { slot: DialogSlot<true>; diskSize: string; onConfirm(): void }) {
  const open = useDialogSlot(slot) !== null;
  return (
    <ConfirmDialog
      open={open}
      onOpenChange={(o) => !o && slot.close()}
      title="Uninstall all local models?"
      description={`This deletes every downloaded local model from your computer and frees ${diskSize}. You can re-download them anytime.`}
      confirmLabel="Uninstall all"
      variant="destructive"
      onConfirm={onConfirm}
    />
  );
}

export function TranscriptionCard({ controller }: { controller: TranscriptionController }) {
  const auth = useAuth();
  const { model, models, mode, language, switchingModel, uninstalling, modeSwitching, languageBusy, phase, progress } =
    useControllerState(controller);
  const [confirmOne] = useState(() => createDialogSlot<ModelInfo>());
  const [confirmAll] = useState(() => createDialogSlot());
  useEffect(() => {
    controller.start();
    return () => controller.dispose();
  }, [controller]);

  const nameOf = (id: string) => controller.nameOf(id);
  const switchMode = (next: "local" | "cloud") => controller.switchMode(next, auth.isAuthenticated);
  const changeLanguage = (code: string) => controller.changeLanguage(code);
  const switchModel = (id: string) => controller.switchModel(id);
  const uninstall = (row: ModelInfo) => controller.uninstall(row);
  const uninstallAll = () => controller.uninstallAll();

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
                          onClick={() => confirmOne.open(m)}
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
                <Button size="sm" variant="destructiveGhost" disabled={locked || uninstalling !== null} onClick={() => confirmOne.open(m)}>
                  {uninstalling === m.name ? <Spinner /> : <Trash2 />} Uninstall
                </Button>
              </div>
            ))}
          </div>
          {onDisk.length > 1 && (
            <Button className="mt-2" size="sm" variant="destructiveOutline" disabled={locked || uninstalling !== null} onClick={() => confirmAll.open(true)}>
              Uninstall all ({diskSize})
            </Button>
          )}
        </AdvancedSection>
      )}

      <UninstallDialog slot={confirmOne} onConfirm={(row) => void uninstall(row)} />
      <UninstallAllDialog slot={confirmAll} diskSize={diskSize} onConfirm={() => void uninstallAll()} />
    </Card>
  );
}
