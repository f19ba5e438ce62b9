import { Suspense, useEffect, useLayoutEffect, useRef, useState, type ComponentProps, type ReactNode } from "react";
import { Logo } from "@/components/ui/logo";
import { joinClasses } from "@/lib/joinClasses";
import { currentWindow, isWindowsUserAgent, pageResumed } from "@/platform";
import { useAuth, useAuthStoreInstance } from "@/auth/authStore";
import { DragController } from "@/widget/DragController";
import { useCursorZones, zoneOf } from "@/widget/cursorZones";
import { pillPointerHandlers } from "@/widget/pillPointer";
import { useLockPosition, usePillStyle } from "@/widget/settingStores";
import { lazyWithPreload } from "@/lib/lazyWithRetry";
import { useControllerState, useOwnedController } from "@/lib/useController";
import { ModelCheckController, pillGateCommands } from "./modelCheckController";
import { usePageStart } from "./PageStartProvider";
import { firstScreen } from "@/lib/firstScreen";
import { useFirstFrame } from "@/widget/firstFrameHandle";
import type DashboardGateView from "./DashboardGate";
import { importDashboardGate } from "./dashboardModules";

// The dashboard's account and model gates live in their own chunk: the pill never loads them. The
// dashboard's entry asks for it as its script runs, and its root view waits for it before it renders
// this wrapper (preloadDashboardGate takes the same request): drawn once, the boundary's fallback
// would hold the first screen back (React shows what follows a fallback no sooner than 300 ms after it).
const { View: DashboardGate, preload: preloadDashboardGate } = lazyWithPreload<
  ComponentProps<typeof DashboardGateView>
>(importDashboardGate);
export { preloadDashboardGate };

const commands = pillGateCommands();

/** The pill shown until a speech model is on disk: it can be dragged and opens the dashboard. */
function StaticPill({ controller, checking }: { controller: DragController; checking: boolean }) {
  const { pillStyle } = usePillStyle();
  // Subscribing is what makes the store read the saved lock: a bare read would stay false.
  const { widgetLocked } = useLockPosition();
  const logoOnly = pillStyle !== "logo-and-text";
  const mono = pillStyle === "logo-only-monochrome";
  const pill = useRef<HTMLButtonElement>(null);
  const firstFrame = useFirstFrame();
  useLayoutEffect(() => firstFrame.takeOver(), [firstFrame]);
  // Only the drawn pill takes the pointer; the rest of the window lets clicks through.
  useCursorZones(() => [zoneOf(pill.current)].filter((z) => z !== null), [pill], `${pillStyle}|${checking}`);
  const handlers = pillPointerHandlers({
    controller,
    isLocked: () => widgetLocked,
    drag: () => {
      currentWindow
        .startDragging()
        .then(() => commands.savePosition())
        .catch((err) => console.error("Failed to drag initial widget:", err))
        .finally(() => controller.finishNativeDrag());
    },
  });
  return (
    <div
      className="widget-container"
      data-testid="static-pill"
      {...firstScreen(!checking)}
      onContextMenu={(e) => {
        e.preventDefault();
        if (controller.shouldSuppressActivation()) return;
        void commands.openDashboard();
      }}
    >
      <button
        ref={pill}
        type="button"
        className={joinClasses(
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
        <Logo size={24} className={joinClasses("widget-logo widget-logo-hover-grow transition-transform", mono && "widget-logo-monochrome")} />
        {!logoOnly && <span className="widget-pill-name">Zandrel</span>}
        {checking && <span className="spinner" role="img" aria-label="Checking for a speech model" />}
      </button>
    </div>
  );
}

export function AuthWrapper({ children, windowLabel }: { children: ReactNode; windowLabel: string }) {
  const auth = useAuth();
  const store = useAuthStoreInstance();
  const isDashboard = windowLabel === "dashboard";
  const start = usePageStart();
  const firstFrame = useFirstFrame();
  const models = useOwnedController(() => new ModelCheckController(start.modelCheckDeps()));
  const { modelPresent, checking } = useControllerState(models);
  const [hadSession, setHadSession] = useState(false);
  const [welcomeDue, setWelcomeDue] = useState(false);
  // A dashboard the shell made again after its web process ended comes back as it was left: the
  // session its page's start finds was greeted already. A sign-in after that start is greeted.
  const resumedStart = useRef(isDashboard && pageResumed());

  const controller = useRef<DragController>(null);
  if (!controller.current) controller.current = new DragController();

  useEffect(() => {
    if (auth.isAuthenticated) setHadSession(true);
    if (auth.status === "unauthenticated") setHadSession(false);
    // The store tells whether this session follows a check or sign-in while signed out (the start's
    // check may have run before this view mounted).
    if (store.takeWelcomeDue() && !resumedStart.current) setWelcomeDue(true);
    if (auth.initialized) resumedStart.current = false;
  }, [store, auth.status, auth.isAuthenticated, auth.initialized]);

  useLayoutEffect(() => {
    if (isDashboard) return;
    const root = document.documentElement;
    const windows = isWindowsUserAgent();
    root.classList.add("widget-transparent");
    if (windows) root.classList.add("widget-opaque");
    // Asked for once per page: by the pill's first frame when it drew one.
    if (!firstFrame.askedShow()) void commands.showWidget();
    return () => {
      root.classList.remove("widget-transparent", "widget-opaque");
    };
  }, [isDashboard, firstFrame]);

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
        onModelReady={() => models.modelReady()}
      >
        {children}
      </DashboardGate>
    </Suspense>
  );
}
