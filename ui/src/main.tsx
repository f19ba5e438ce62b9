// The page's views, rendered once the entry (entry.ts) has started the page: its early reads and, in
// the pill's window, the pill's first frame.
import { createRoot } from "react-dom/client";
import { hasNativeShell } from "./platform";
import { setupCrashReporting } from "./telemetry/crashReports";
import { recordBreadcrumb } from "./telemetry";
import { AppErrorBoundary } from "./app/AppErrorBoundary";
import { ThemeProvider } from "./theme/ThemeProvider";
import { DEFAULT_THEME, THEME_STORAGE_KEY } from "./theme/themes";
import { RootView } from "./app/RootView";
import { connectServices } from "./app/services";
import { PageStartProvider } from "./app/PageStartProvider";
import type { PageStart } from "./app/pageStart";
// Validated while the script loads: an invalid origin stops the page here.
import "./api/serviceUrls";

// Outside the shell, the development server runs against the mock bridge.
if (import.meta.env.DEV && !hasNativeShell() && !window.__ZANDREL_BRIDGE__) {
  const { MockBridge } = await import("./platform/mock");
  const label = new URLSearchParams(window.location.search).get("window") ?? "dashboard";
  window.__ZANDREL_BRIDGE__ = new MockBridge({ label });
}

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

/** Wires the page's start to the layers and renders its views. */
export function renderPage(start: PageStart): void {
  connectServices(start.auth);
  createRoot(document.getElementById("root")!).render(
    <AppErrorBoundary firstFrame={start.firstFrame}>
      <ThemeProvider defaultTheme={DEFAULT_THEME} storageKey={THEME_STORAGE_KEY}>
        <PageStartProvider start={start}>
          <RootView />
        </PageStartProvider>
      </ThemeProvider>
    </AppErrorBoundary>,
  );
}
