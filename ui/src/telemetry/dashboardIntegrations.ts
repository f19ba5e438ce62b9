import * as Sentry from "@sentry/react";
// The replay's compression worker as a file of our origin: the page policy refuses workers
// started from blob: URLs, which is how the reporter would start its built-in copy.
import replayWorkerUrl from "@sentry/replay/worker-bundler?worker&url";

/** What the feedback form shows when reporting is off in this build (no DSN): nothing is sent. */
export const FEEDBACK_REPORTING_OFF_TEXT = "Your feedback was not sent: error reporting is turned off in this build.";
/** What it shows when the report could not be sent now. */
export const FEEDBACK_NOT_SENT_TEXT = "Your feedback could not be sent. Please try again in a moment.";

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
      // The answers of the native reporter (see relayStatus): the form shows these and keeps the text.
      errorForbiddenText: FEEDBACK_REPORTING_OFF_TEXT,
      errorGenericText: FEEDBACK_NOT_SENT_TEXT,
    }),
  );
}
