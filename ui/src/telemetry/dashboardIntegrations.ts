import * as Sentry from "@sentry/react";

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
