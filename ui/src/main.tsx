// The page's views, rendered once the entry (entry.ts) has started the page: its crash reporting, its
// early reads and, in the pill's window, the pill's first frame.
import { createRoot } from "react-dom/client";
import { hasNativeShell } from "./platform";
import { AppErrorBoundary } from "./app/AppErrorBoundary";
import { ThemeProvider } from "./theme/ThemeProvider";
import { DEFAULT_THEME, THEME_STORAGE_KEY } from "./theme/themes";
import { RootView } from "./app/RootView";
import { connectServices } from "./app/services";
import { PageStartProvider } from "./app/PageStartProvider";
import type { PageStart } from "./app/pageStart";

// Outside the shell, the development server runs against the mock bridge.
if (import.meta.env.DEV && !hasNativeShell() && !window.__ZANDREL_BRIDGE__) {
  const { MockBridge } = await import("./platform/mock");
  const label = new URLSearchParams(window.location.search).get("window") ?? "dashboard";
  window.__ZANDREL_BRIDGE__ = new MockBridge({ label });
}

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
