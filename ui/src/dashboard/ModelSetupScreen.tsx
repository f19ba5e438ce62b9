// First-run gate of the dashboard: choose, download and load a local speech model.
import type { ReactNode } from "react";
import { Alert, Badge, Button, Logo, OptionCard, type Tone } from "@/components/ui";
import { useControllerState, useOwnedController } from "@/lib/useController";
import { formatDownloadBytes } from "./format";
import { pageDeps } from "./frame/commandDeps";
import { ModelSetupController, type SetupPhase as Phase } from "./modelSetupController";

export { setupModels } from "./modelSetupController";

export const MODEL_SETUP_BADGES: Record<string, { badge: string; tone: Tone; description: string }> = {
  "tiny.en": { badge: "Fastest", tone: "warning", description: "Quick transcription, good for short phrases" },
  "base.en": { badge: "Recommended", tone: "primary", description: "Best balance of speed and accuracy" },
  "small.en": { badge: "High Quality", tone: "info", description: "Better accuracy, slower transcription" },
};

/**
 * What the setup screen says about a failure. A download that never reached the model server (no route,
 * DNS, refused, a connect time-out: the core's "Failed to connect to model server") comes back with the
 * same advice in several layers (the transfer's text, the retry summary); the screen says it once, in a
 * line short enough to keep the retry button in view. Anything else, an answer of the host such as a
 * 404 among it, is shown as the core words it.
 */
export function setupFailureNotice(error: string): { title: string; body: ReactNode } {
  if (error.includes("Failed to connect to model server")) {
    return {
      title: "Couldn't download the model",
      body: "Zandrel couldn't reach the model server. Check your internet connection and firewall settings, then try again.",
    };
  }
  if (error.includes("No such file or directory")) {
    return {
      title: error,
      body: (
        <>
          On Linux, try: <code className="font-mono">sudo apt install ca-certificates</code> then restart the app.
        </>
      ),
    };
  }
  return { title: error, body: null };
}

const CAPTIONS: Record<Phase, string> = {
  select: "Choose a speech-recognition model to get started.",
  downloading: "Downloading model…",
  loading: "Loading model…",
};

export default function ModelSetupScreen({ onComplete }: { onComplete: () => void }) {
  const controller = useOwnedController(() => new ModelSetupController(pageDeps));
  const { models, selected, phase, busy, error, progress } = useControllerState(controller);
  const setSelected = (name: string) => controller.select(name);

  const onDisk = models.find((m) => m.name === selected)?.downloaded === true;
  const notice = error ? setupFailureNotice(error) : null;

  const start = async () => {
    if (await controller.begin()) onComplete();
  };

  return (
    <div className="dashboard-scroll flex h-full flex-col overflow-y-auto bg-background text-foreground" data-testid="model-setup">
      <div className="mx-auto my-auto flex w-full max-w-[28rem] flex-col gap-5 px-6 py-10">
        <div className="flex flex-col items-center gap-2 text-center">
          <Logo size={44} />
          <h1 className="text-heading font-semibold">Set up Zandrel</h1>
          <p className="text-body text-muted-foreground">{CAPTIONS[phase]}</p>
        </div>

        {phase === "select" && (
          <div className="flex flex-col gap-2">
            {models.map((m, i) => {
              const info = MODEL_SETUP_BADGES[m.name];
              // The card is named "{model} model"; its badges and size line describe it.
              const id = `setup-model-${i}`;
              return (
                <OptionCard
                  key={m.name}
                  padding={16}
                  className="w-full"
                  aria-label={`${m.display_name} model`}
                  aria-describedby={`${id}-badges ${id}-details`}
                  selected={m.name === selected}
                  onClick={() => setSelected(m.name)}
                >
                  <div className="flex items-center gap-2">
                    <span className="text-body font-semibold">{m.display_name}</span>
                    <span id={`${id}-badges`} className="flex items-center gap-2">
                      {info && (
                        <Badge size="sm" variant={info.tone}>
                          {info.badge}
                        </Badge>
                      )}
                      {m.downloaded && (
                        <Badge size="sm" variant="success">
                          Downloaded
                        </Badge>
                      )}
                    </span>
                  </div>
                  <div id={`${id}-details`} className="mt-1 text-caption text-muted-foreground">
                    {m.size_mb} MB{info ? ` · ${info.description}` : ""}
                  </div>
                </OptionCard>
              );
            })}
          </div>
        )}

        {phase !== "select" && progress && (
          <div className="flex flex-col gap-1.5" data-testid="setup-progress">
            <div className="text-body font-medium" data-testid="setup-model-name">
              {models.find((m) => m.name === selected)?.display_name ?? selected}
            </div>
            <div className="h-2 overflow-hidden rounded-full bg-muted">
              <div
                className="h-full rounded-full bg-primary transition-[width] duration-300"
                style={{ width: `${phase === "loading" ? 100 : Math.max(0, Math.min(100, progress.percent))}%` }}
              />
            </div>
            {phase === "downloading" ? (
              <div className="flex justify-between text-caption text-muted-foreground">
                <span>
                  {formatDownloadBytes(progress.downloaded)} / {formatDownloadBytes(progress.total)}
                </span>
                <span className="font-bold">{Math.round(progress.percent)}%</span>
              </div>
            ) : (
              <div className="text-caption text-muted-foreground">Initializing speech recognition…</div>
            )}
          </div>
        )}

        {notice && (
          <Alert tone="danger" title={notice.title}>
            {notice.body}
          </Alert>
        )}

        {phase === "select" && (
          <>
            <Button className="w-full" disabled={!selected || busy} onClick={() => void start()}>
              {onDisk ? "Continue with selected model" : "Download & continue"}
            </Button>
            <p className="text-center text-caption text-muted-foreground">
              Models are processed locally on your device. Your voice data never leaves your computer.
            </p>
          </>
        )}
      </div>
    </div>
  );
}
