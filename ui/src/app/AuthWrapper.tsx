import { Suspense, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { Logo } from "@/components/ui/logo";
import { clsx as cn } from "clsx";
import { currentWindow, invoke, isWindowsUserAgent, listen } from "@/platform";
import { useAuth } from "@/auth/authStore";
import { DragController } from "@/widget/DragController";
import { pillPointerHandlers } from "@/widget/pillPointer";
import { lockPositionStore, usePillStyle } from "@/widget/settingStores";
import { lazyWithRetry } from "./lazyWithRetry";

// The dashboard's account and model gates live in their own chunk: the pill never loads them.
const DashboardGate = lazyWithRetry(() => import("./DashboardGate"));

function useModelCheck() {
  const [modelPresent, setModelPresent] = useState(false);
  const [checking, setChecking] = useState(true);
  useEffect(() => {
    let alive = true;
    const check = (initial: boolean) => {
      if (initial) setChecking(true);
      invoke("any_model_downloaded")
        .then((present) => {
          if (alive) setModelPresent(present === true);
        })
        .catch((err) => {
          console.error("Failed to check model download state:", err);
          if (alive) setModelPresent(false);
        })
        .finally(() => {
          if (alive && initial) setChecking(false);
        });
    };
    check(true);
    const stops: (() => void)[] = [];
    const keep = (p: Promise<() => void>) => p.then((u) => (alive ? stops.push(u) : u())).catch(() => undefined);
    keep(
      listen("model-loading", (payload) => {
        if (payload === false) check(false);
      }),
    );
    // Only the start-up load sends `model-loading`: a model downloaded and loaded from the dashboard
    // is announced by the end of its switch, and the pill must find it then, not at the next start.
    keep(
      listen("model-switch-state", (payload) => {
        if (payload?.phase === "ready" || payload?.phase === "error") check(false);
      }),
    );
    return () => {
      alive = false;
      stops.forEach((u) => u());
    };
  }, []);
  return { modelPresent, setModelPresent, checking };
}

/** The pill shown until a speech model is on disk: it can be dragged and opens the dashboard. */
function StaticPill({ controller, checking }: { controller: DragController; checking: boolean }) {
  const { pillStyle } = usePillStyle();
  const logoOnly = pillStyle !== "logo-and-text";
  const mono = pillStyle === "logo-only-monochrome";
  const handlers = pillPointerHandlers({
    controller,
    isLocked: () => lockPositionStore.get(),
    drag: () => {
      currentWindow
        .startDragging()
        .then(() => invoke("save_widget_position").catch((err) => console.error("Failed to save initial widget position:", err)))
        .catch((err) => console.error("Failed to drag initial widget:", err))
        .finally(() => controller.finishNativeDrag());
    },
  });
  return (
    <div
      className="widget-container"
      data-testid="static-pill"
      onContextMenu={(e) => {
        e.preventDefault();
        if (controller.shouldSuppressActivation()) return;
        invoke("show_dashboard").catch((err) => console.error(err));
      }}
    >
      <button
        type="button"
        className={cn(
          "widget-pill widget-pill-expanded group",
          logoOnly && "widget-pill-logo-only",
          mono && "widget-pill-monochrome",
        )}
        onClick={(e) => {
          e.stopPropagation();
          if (controller.shouldSuppressActivation()) e.preventDefault();
        }}
        {...handlers}
      >
        <Logo size={24} className={cn("widget-logo widget-logo-hover-grow transition-transform", mono && "widget-logo-monochrome")} />
        {!logoOnly && <span className="widget-pill-name">Zandrel</span>}
        {checking && <span className="spinner" role="img" aria-label="Checking for a speech model" />}
      </button>
    </div>
  );
}

export function AuthWrapper({ children, windowLabel }: { children: ReactNode; windowLabel: string }) {
  const auth = useAuth();
  const isDashboard = windowLabel === "dashboard";
  const { modelPresent, setModelPresent, checking } = useModelCheck();
  const [hadSession, setHadSession] = useState(false);
  const [welcomeDue, setWelcomeDue] = useState(false);
  const signInSeenPending = useRef(false);
  const controller = useRef<DragController>(null);
  if (!controller.current) controller.current = new DragController();

  useEffect(() => {
    if (auth.isAuthenticated) setHadSession(true);
    if (auth.status === "unauthenticated") setHadSession(false);
    if (auth.status === "loading" && !auth.isAuthenticated) signInSeenPending.current = true;
    if (signInSeenPending.current && auth.isAuthenticated && auth.status === "authenticated") {
      signInSeenPending.current = false;
      setWelcomeDue(true);
    }
  }, [auth.status, auth.isAuthenticated]);

  useLayoutEffect(() => {
    if (isDashboard) return;
    const root = document.documentElement;
    const windows = isWindowsUserAgent();
    root.classList.add("widget-transparent");
    if (windows) root.classList.add("widget-opaque");
    invoke("show_widget_window").catch((err) => console.error("[AuthWrapper] show_widget_window failed:", err));
    return () => {
      root.classList.remove("widget-transparent", "widget-opaque");
    };
  }, [isDashboard]);

  useEffect(() => {
    const cancel = () => controller.current?.cancelActiveDrag();
    window.addEventListener("pointercancel", cancel);
    window.addEventListener("blur", cancel);
    return () => {
      window.removeEventListener("pointercancel", cancel);
      window.removeEventListener("blur", cancel);
    };
  }, []);

  if (!isDashboard) {
    if (checking || !modelPresent) return <StaticPill controller={controller.current} checking={checking} />;
    return <>{children}</>;
  }

  return (
    <Suspense fallback={<div className="h-full w-full bg-[#0c0e14]" />}>
      <DashboardGate
        auth={auth}
        hadSession={hadSession}
        welcomeDue={welcomeDue}
        onWelcomeDone={() => setWelcomeDue(false)}
        checking={checking}
        modelPresent={modelPresent}
        onModelReady={() => setModelPresent(true)}
      >
        {children}
      </DashboardGate>
    </Suspense>
  );
}
