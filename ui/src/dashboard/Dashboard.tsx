// The dashboard frame: title bar and a lazily loaded page area. The pages themselves
// (home, history, dictionary, shortcuts, settings, statistics) plug into `dashboardPages`.
import { Suspense, useEffect } from "react";
import { Minus, Square, X } from "lucide-react";
import { Logo } from "@/components/ui";
import { currentWindow } from "@/platform";
import { lazyWithRetry } from "@/app/lazyWithRetry";
import { enableDashboardTelemetry } from "@/telemetry/crashReports";

const PlaceholderView = lazyWithRetry(() => import("./PlaceholderView"));

function TitleBar() {
  const drag = (e: React.PointerEvent) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest("button")) return;
    currentWindow.startDragging().catch((err) => console.error("Failed to start dragging:", err));
  };
  return (
    <div
      className="flex h-9 shrink-0 select-none items-center justify-between border-b bg-card/60 pl-3"
      onPointerDown={drag}
      onDoubleClick={(e) => {
        if (!(e.target as HTMLElement).closest("button")) currentWindow.toggleMaximize().catch(() => undefined);
      }}
    >
      <div className="flex items-center gap-2 text-title font-semibold">
        <Logo size={18} /> Zandrel
      </div>
      <div className="flex h-full">
        <button type="button" aria-label="Minimize" className="flex h-full w-11 cursor-pointer items-center justify-center hover:bg-accent" onClick={() => void currentWindow.minimize().catch(() => undefined)}>
          <Minus className="size-3.5" />
        </button>
        <button type="button" aria-label="Maximize" className="flex h-full w-11 cursor-pointer items-center justify-center hover:bg-accent" onClick={() => void currentWindow.toggleMaximize().catch(() => undefined)}>
          <Square className="size-3" />
        </button>
        <button type="button" aria-label="Close" className="flex h-full w-11 cursor-pointer items-center justify-center hover:bg-destructive hover:text-destructive-foreground" onClick={() => void currentWindow.close().catch(() => undefined)}>
          <X className="size-3.5" />
        </button>
      </div>
    </div>
  );
}

export default function Dashboard() {
  useEffect(() => {
    void enableDashboardTelemetry();
  }, []);
  return (
    <div className="flex h-full w-full flex-col bg-background text-foreground" data-testid="dashboard">
      <TitleBar />
      <main className="dashboard-scroll min-h-0 flex-1 overflow-y-auto">
        <Suspense fallback={null}>
          <PlaceholderView />
        </Suspense>
      </main>
    </div>
  );
}
