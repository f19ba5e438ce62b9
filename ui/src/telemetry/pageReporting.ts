// The page's crash-report client and its page-wide error listeners, started as the entry script loads
// and before any other module of the page runs (entry.ts imports this first): a failure of what comes
// after (an invalid service origin, the pill's first frame, the views) is reported.
import { setupCrashReporting } from "./crashReports";
import { recordBreadcrumb } from "./index";

setupCrashReporting();

window.addEventListener("unhandledrejection", (event) => {
  const reason: unknown = event.reason;
  console.error("[Zandrel] Unhandled promise rejection:", reason);
  const text = reason instanceof Error ? reason.message : reason === undefined || reason === null ? "" : String(reason);
  recordBreadcrumb("exception", "window.unhandledrejection", { reason: text }, "error");
});

window.addEventListener("error", (event) => {
  const where = `window.error ${event.filename}:${event.lineno}`;
  if (event.error instanceof Error) recordBreadcrumb("exception", where, { message: event.error.message }, "error");
  else if (event.message) recordBreadcrumb("exception", where, { message: event.message }, "error");
});
