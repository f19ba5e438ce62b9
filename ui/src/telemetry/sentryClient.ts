// The page's crash-report client. It never talks to the network: its transport hands every
// envelope to the native crash reporter, and its breadcrumb hook forwards breadcrumbs there.
// Loaded on its own, beside the first paint, so the pill's first script stays small.
import * as Sentry from "@sentry/react";
import { crashRelay, errorText } from "@/platform";
import type { CrashClient, WindowKind } from "./index";

// The page client needs a syntactically valid DSN to build envelopes; it is never contacted.
const PLACEHOLDER_DSN = "https://0000000000000000@relay.invalid/0";

const LEVEL_ORDER = ["debug", "log", "info", "warning", "error", "fatal"];

function toBase64(bytes: Uint8Array): string {
  let binary = "";
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

/**
 * The status the page client learns for the relay's answer. The native reporter alone sends, so a
 * refusal or a failure there is a failure here (the feedback form shows it and keeps the text):
 * 403 when reporting is off (nothing will ever be sent), 429 when the page sent too much or the
 * service asked for fewer reports (the page client then holds back for a while), 413 for a report
 * too large, 503 for everything else (the service refused it or could not be reached, the relay is
 * gone). The texts are the native reporter's own.
 */
export function relayStatus(error: unknown): number {
  const text = errorText(error).toLowerCase();
  if (text.includes("reporting is turned off")) return 403;
  if (text.includes("too many") || text.includes("fewer reports")) return 429;
  if (text.includes("larger than")) return 413;
  return 503;
}

/** Hands one envelope to the native reporter and answers as a server would. */
export async function relayEnvelope(body: string | Uint8Array): Promise<{ statusCode: number }> {
  try {
    const bytes = typeof body === "string" ? new TextEncoder().encode(body) : body;
    await crashRelay.envelope(toBase64(bytes));
    return { statusCode: 200 };
  } catch (err) {
    return { statusCode: relayStatus(err) };
  }
}

function relayTransport(options: Parameters<typeof Sentry.createTransport>[0]) {
  return Sentry.createTransport(options, (request) => relayEnvelope(request.body));
}

export function startCrashClient(windowKind: WindowKind): CrashClient {
  const isDashboard = windowKind === "dashboard";
  // A client with a hand-picked set of integrations keeps the pill window light; the
  // dashboard adds tracing, replay and the feedback form later.
  const client = new Sentry.BrowserClient({
    dsn: PLACEHOLDER_DSN,
    transport: relayTransport,
    stackParser: Sentry.defaultStackParser,
    integrations: [
      Sentry.breadcrumbsIntegration(),
      Sentry.globalHandlersIntegration(),
      Sentry.linkedErrorsIntegration(),
      Sentry.dedupeIntegration(),
    ],
    sampleRate: 1,
    tracesSampleRate: 0.05,
    replaysSessionSampleRate: 0.1,
    replaysOnErrorSampleRate: 1.0,
    beforeBreadcrumb(breadcrumb) {
      if (!isDashboard && breadcrumb.category === "console") {
        const level = LEVEL_ORDER.indexOf(breadcrumb.level ?? "log");
        if (level < LEVEL_ORDER.indexOf("warning")) return null;
      }
      const url = typeof breadcrumb.data?.url === "string" ? breadcrumb.data.url : "";
      if (!url.startsWith("ipc:")) {
        void crashRelay.breadcrumb(breadcrumb as Record<string, unknown>).catch(() => undefined);
      }
      // The native client keeps the trail; the page client stores none.
      return null;
    },
  });
  Sentry.getCurrentScope().setClient(client);
  client.init();
  Sentry.setTag("window.label", windowKind);
  (globalThis as Record<string, unknown>).__ZANDREL_CRASH__ = {
    captureException: Sentry.captureException,
    captureMessage: Sentry.captureMessage,
    addBreadcrumb: Sentry.addBreadcrumb,
    setTag: Sentry.setTag,
    lastEventId: Sentry.lastEventId,
  };
  return {
    withScope: (callback) => Sentry.withScope(callback),
    addBreadcrumb: (b) => Sentry.addBreadcrumb(b),
    setTag: (k, v) => Sentry.setTag(k, v),
  };
}

/** Opens the feedback form about one captured event, when the dashboard's form integration is there. */
export async function openFeedbackForEvent(eventId: string): Promise<void> {
  const feedback = Sentry.getFeedback();
  if (!feedback) return;
  const form = await feedback.createForm({ associatedEventId: eventId } as never);
  form.appendToDom();
  form.open();
}
