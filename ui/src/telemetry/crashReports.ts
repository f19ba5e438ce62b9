// Starts the page's crash-report client when the entry script loads. The client's code is a
// chunk of its own that loads once the page's first screen is on the screen (its loading and
// start took the main thread from that screen); until it is there, uncaught errors are reported
// through the helpers' queue and replayed once it arrives.
import { metadataWindowLabel } from "@/platform";
import { afterFirstScreen } from "@/lib/firstScreen";
import { attachCrashClient, detectWindowKind, reportError, type WindowKind } from "./index";

let windowKind: WindowKind = "unknown";
let ready: Promise<boolean> = Promise.resolve(false);

export function currentWindowKind(): WindowKind {
  return windowKind;
}

export function setupCrashReporting(): void {
  try {
    windowKind = detectWindowKind(metadataWindowLabel);
  } catch {
    windowKind = "unknown";
  }
  const onError = (event: ErrorEvent) => {
    if (event.error !== undefined && event.error !== null) reportError(event.error, { category: "ui" });
  };
  const onRejection = (event: PromiseRejectionEvent) => reportError(event.reason, { category: "ui" });
  window.addEventListener("error", onError);
  window.addEventListener("unhandledrejection", onRejection);
  const stopEarlyCapture = () => {
    window.removeEventListener("error", onError);
    window.removeEventListener("unhandledrejection", onRejection);
  };
  ready = afterFirstScreen()
    .then(() => import("./sentryClient"))
    .then(({ startCrashClient }) => {
      // The client's own global handlers take over from here.
      stopEarlyCapture();
      attachCrashClient(startCrashClient(windowKind));
      return true;
    })
    .catch((err) => {
      stopEarlyCapture();
      console.error("Crash reporting set-up failed:", err);
      return false;
    });
}

/** Adds tracing, session replay and the feedback form; the dashboard alone loads them. */
export async function enableDashboardTelemetry(): Promise<void> {
  try {
    if (!(await ready)) return;
    const { addDashboardIntegrations } = await import("./dashboardIntegrations");
    addDashboardIntegrations();
  } catch (err) {
    console.warn("Dashboard telemetry unavailable:", err);
  }
}
