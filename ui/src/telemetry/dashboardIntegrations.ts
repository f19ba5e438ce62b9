import * as Sentry from "@sentry/react";
// The replay's compression worker as a file of our origin: the page policy refuses workers
// started from blob: URLs, which is how the reporter would start its built-in copy.
import replayWorkerUrl from "@sentry/replay/worker-bundler?worker&url";

let added = false;

export function addDashboardIntegrations(): void {
  if (added) return;
  added = true;
  Sentry.addIntegration(Sentry.browserTracingIntegration());
  Sentry.addIntegration(
    Sentry.replayIntegration({
      maskAllText: true,
      maskAllInputs: true,
      block: [".transcription-preview", "[data-history-item]", "[data-private]", ".sentry-block"],
      networkDetailAllowUrls: [],
      networkCaptureBodies: false,
      workerUrl: replayWorkerUrl,
    }),
  );
  Sentry.addIntegration(
    Sentry.feedbackIntegration({
      colorScheme: "dark",
      buttonLabel: "Report a bug",
      submitButtonLabel: "Send",
      formTitle: "Tell us what broke",
      messagePlaceholder: "What were you trying to do? What happened instead?",
      showBranding: false,
      autoInject: false,
    }),
  );
}
