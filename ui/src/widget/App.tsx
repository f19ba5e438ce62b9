// The pill view of window "main": recording forms, notices, quick actions, dragging and
// the window size that follows the content.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { Square, X } from "lucide-react";
import { Logo } from "@/components/ui/logo";
import { joinClasses } from "@/lib/joinClasses";
import { listen, userAgent, type CursorZone } from "@/platform";
import { isReconnecting, useAuthStore, useIsAuthenticated } from "@/auth/authStore";
import { notificationStore, removeNotification } from "@/stores/notificationStore";
import { firstScreen } from "@/lib/firstScreen";
import { useControllerState } from "@/lib/useController";
import { useCursorZones, zoneOf } from "./cursorZones";
import { DragController } from "./DragController";
import { LevelBars } from "./LevelBars";
import { pillPointerHandlers } from "./pillPointer";
import { QuickActionBar, ResultCard, actionById, type QuickActionId } from "./QuickActions";
import { QuickActionsController, defaultQuickActionsDeps } from "./quickActionsController";
import { PillWindowController, measureContent } from "./pillWindowController";
import { useFirstFrame } from "./firstFrameHandle";
import { RecordingController, defaultDeps } from "./RecordingController";
import { ToastLine } from "./ToastLine";
import { toastDisplayText } from "./notices";
import { readCompact, useAutoHideOverlayWhenIdle, useLockPosition, usePillStyle } from "./settingStores";

const HOVER_MARGIN_PX = 8;

function useReconnecting(): boolean {
  const isAuthenticated = useIsAuthenticated();
  const status = useAuthStore((s) => s.status);
  const hasRefreshToken = useAuthStore((s) => s.hasRefreshToken);
  return isReconnecting({ isAuthenticated, status, hasRefreshToken });
}

export default function App() {
  // The pill's controllers, each built once for the life of the view; what each connects to is wired
  // in an effect beside it.
  const [controller] = useState(() => new RecordingController(defaultDeps(userAgent)));
  const { state, mode } = useSyncExternalStore(controller.subscribe, controller.getSnapshot);

  const [pillWindow] = useState(() => new PillWindowController());
  const [toastLine] = useState(() => new ToastLine(removeNotification, () => pillWindow.revealForNotice()));
  const shownToast = useSyncExternalStore(toastLine.subscribe, toastLine.getShown);

  const [drag] = useState(() => new DragController());

  const [compact] = useState(readCompact);
  const firstFrame = useFirstFrame();
  useLayoutEffect(() => firstFrame.takeOver(), [firstFrame]);
  const { pillStyle } = usePillStyle();
  const { autoHideOverlayWhenIdle } = useAutoHideOverlayWhenIdle();
  // Subscribing is what makes the store read the saved lock: a bare read would stay false.
  const { widgetLocked } = useLockPosition();
  const reconnecting = useReconnecting();
  const logoOnly = pillStyle !== "logo-and-text";
  const mono = pillStyle === "logo-only-monochrome";

  // ---- recording controller wiring
  useEffect(() => {
    controller.setReconnecting(reconnecting);
  }, [controller, reconnecting]);

  useEffect(() => controller.connect(listen), [controller]);

  useEffect(() => toastLine.follow(notificationStore), [toastLine]);

  // ---- quick actions
  const [actions] = useState(() => new QuickActionsController(defaultQuickActionsDeps(), controller));
  useEffect(() => {
    actions.start();
    return () => actions.dispose();
  }, [actions]);
  const { hover, busy, hot, card, copied } = useControllerState(actions);
  const showHover = actions.showHover.bind(actions);
  const hideLater = actions.hideLater.bind(actions);
  const hideNow = actions.hideNow.bind(actions);

  const stackRef = useRef<HTMLDivElement>(null);
  const pillRef = useRef<HTMLDivElement>(null);
  const toolbarRef = useRef<HTMLDivElement>(null);
  const buttonRefs = useRef<Partial<Record<QuickActionId, HTMLButtonElement | null>>>({});

  // Listening from the start, not only once the hover has rendered: a pointer that leaves right after
  // it came onto the pill would otherwise leave before the listeners are there, and the quick actions
  // would stay shown with nothing left to hide them.
  useEffect(() => {
    const onMove = (e: PointerEvent) => {
      if (!actions.getState().hover) return;
      const r = stackRef.current?.getBoundingClientRect();
      if (!r) return;
      const inside =
        e.clientX >= r.left - HOVER_MARGIN_PX &&
        e.clientX <= r.right + HOVER_MARGIN_PX &&
        e.clientY >= r.top - HOVER_MARGIN_PX &&
        e.clientY <= r.bottom + HOVER_MARGIN_PX;
      if (inside) showHover();
      else hideLater();
    };
    const onOut = (e: MouseEvent) => {
      if (!e.relatedTarget) hideNow();
    };
    document.addEventListener("pointermove", onMove);
    document.addEventListener("mouseout", onOut);
    window.addEventListener("blur", hideNow);
    return () => {
      document.removeEventListener("pointermove", onMove);
      document.removeEventListener("mouseout", onOut);
      window.removeEventListener("blur", hideNow);
    };
  }, [actions]);

  const toolbarVisible = (hover || busy !== null) && state === "idle";
  const reportButtons = hover && busy === null && state === "idle";

  // ---- where the window takes the pointer: the buttons first, then what is drawn (all of the hover
  // area while the pointer is over the pill, so it can cross to the buttons)
  useCursorZones(
    () => {
      const zones: CursorZone[] = [];
      const add = (z: CursorZone | null) => z && zones.push(z);
      if (reconnecting) {
        add(zoneOf(pillRef.current));
        return zones;
      }
      if (reportButtons) for (const id of ["polish", "enhance"] as const) add(zoneOf(buttonRefs.current[id]));
      const stack = stackRef.current;
      if (hover) add(zoneOf(stack, HOVER_MARGIN_PX));
      else if (stack)
        for (const piece of Array.from(stack.children)) if (piece !== toolbarRef.current || toolbarVisible) add(zoneOf(piece));
      return zones;
    },
    [stackRef, pillRef],
    [reconnecting, hover, busy, state, mode, toolbarVisible, card !== null, shownToast !== null].join("|"),
  );

  const runAction = (id: QuickActionId, e: React.MouseEvent) => {
    e.stopPropagation();
    if (drag.shouldSuppressActivation()) {
      e.preventDefault();
      return;
    }
    void actions.runAction(id);
  };

  // ---- hiding while idle
  useEffect(() => {
    if (autoHideOverlayWhenIdle && state === "idle" && !shownToast && !card) {
      pillWindow.hideWhenIdle();
    }
  }, [autoHideOverlayWhenIdle, state, shownToast, card, pillWindow]);

  // ---- dragging
  const runDrag = () => pillWindow.drag(drag);
  const pointer = pillPointerHandlers({ controller: drag, isLocked: () => widgetLocked, drag: runDrag });

  useEffect(() => {
    const cancel = () => drag.cancelActiveDrag();
    window.addEventListener("pointercancel", cancel);
    window.addEventListener("blur", cancel);
    return () => {
      window.removeEventListener("pointercancel", cancel);
      window.removeEventListener("blur", cancel);
    };
  }, [drag]);

  const onPillClick = (e: React.MouseEvent) => {
    if ((e.target as HTMLElement).closest("button.recording-btn")) return;
    if (drag.shouldSuppressActivation()) {
      e.preventDefault();
      console.info("[Click] Ignored - drag in progress or too close to drag end");
      return;
    }
    if (reconnecting) return;
    controller.pillClick(e.detail);
  };

  const onRecordingButton = (e: React.MouseEvent, which: "stop" | "cancel") => {
    e.stopPropagation();
    if (drag.shouldSuppressActivation()) {
      e.preventDefault();
      return;
    }
    if (which === "stop") controller.stopButton();
    else void controller.cancel();
  };

  // ---- window size follows the content
  useLayoutEffect(() => {
    const target = reconnecting ? pillRef.current : stackRef.current;
    if (!target) return;
    let frame: number | null = null;
    const margin = pillWindow.contentMargin();
    const measure = () => measureContent(target, target === stackRef.current ? pillRef.current : null, margin);
    const sync = () => pillWindow.fitToContent(measure);
    const observer = new ResizeObserver(() => {
      if (frame !== null) cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        frame = null;
        void sync();
      });
    });
    observer.observe(target);
    // The first fit goes out in the commit itself, ahead of the window's show (asked for by the
    // wrapper's layout effect, which runs after this one): the window is mapped at the content's size,
    // so its first frame is not followed by a resize and a move.
    void sync();
    return () => {
      observer.disconnect();
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, [reconnecting, pillWindow]);

  // ---- render
  const sizeClass = compact ? "widget-pill-compact" : "widget-pill-expanded";
  const ua = userAgent();
  const onContextMenu = (e: React.MouseEvent) => {
    e.preventDefault();
    if (drag.shouldSuppressActivation()) return;
    pillWindow.showDashboard();
  };

  if (reconnecting) {
    return (
      <div className="widget-container" onContextMenu={onContextMenu} data-testid="widget" data-state="reconnecting">
        <div
          ref={pillRef}
          className={joinClasses("widget-pill", sizeClass, logoOnly && "widget-pill-logo-only", mono && "widget-pill-monochrome", "widget-pill-inactive")}
          onClick={(e) => {
            if (drag.shouldSuppressActivation()) e.preventDefault();
          }}
          data-testid="pill"
          {...pointer}
        >
          <span className={joinClasses("spinner", !compact && "spinner-large")} role="img" aria-label="Reconnecting" />
          {pillStyle === "logo-and-text" && !compact && <span className="widget-pill-reconnecting-text">Reconnecting…</span>}
        </div>
      </div>
    );
  }

  const cardAction = card ? actionById(card.action) : null;

  return (
    <div
      className="widget-container"
      onContextMenu={onContextMenu}
      data-testid="widget"
      data-state={state}
      data-mode={mode}
      {...firstScreen(state === "idle")}
    >
      <div className="widget-stack" ref={stackRef}>
        {state === "idle" && card && cardAction && (
          <ResultCard action={cardAction} text={card.text} copied={copied} compact={compact} onCopy={() => void actions.copyCard()} onDismiss={() => actions.closeCard()} />
        )}
        {state === "idle" && shownToast && (
          <div
            role={shownToast.type === "error" ? "alert" : "status"}
            title={shownToast.message}
            className={joinClasses("widget-toast", `widget-toast-${shownToast.type}`, compact && "widget-toast-compact")}
            onClick={() => toastLine.dismiss()}
            data-testid="widget-toast"
          >
            <span className="widget-toast-dot" aria-hidden />
            <span className="widget-toast-text">{toastDisplayText(shownToast.message, ua)}</span>
          </div>
        )}
        <div
          ref={pillRef}
          className={joinClasses(
            "widget-pill",
            sizeClass,
            state === "idle" && logoOnly && "widget-pill-logo-only",
            mono && "widget-pill-monochrome",
            state === "listening" && "listening",
            state === "processing" && "widget-pill-inactive",
          )}
          onClick={onPillClick}
          onPointerEnter={() => {
            if (state === "idle") showHover();
          }}
          data-testid="pill"
          {...pointer}
        >
          {state === "processing" ? (
            <span className={joinClasses("spinner", !compact && "spinner-large")} role="img" aria-label="Transcribing" />
          ) : (
            <Logo
              size={compact ? 18 : 22}
              className={joinClasses("widget-logo", state === "listening" && "widget-logo-armed", mono && "widget-logo-monochrome")}
            />
          )}
          {state === "idle" && pillStyle === "logo-and-text" && !compact && <span className="widget-pill-name">Zandrel</span>}
          {state === "listening" && (
            <>
              <span className="widget-seam" aria-hidden />
              <LevelBars compact={compact} />
              {(mode === "toggle" || mode === "click") && (
                <>
                  <button
                    type="button"
                    className="recording-btn recording-btn-cancel"
                    title="Cancel"
                    aria-label="Cancel recording and discard"
                    onClick={(e) => onRecordingButton(e, "cancel")}
                  >
                    <X size={compact ? 11 : 13} aria-hidden />
                  </button>
                  <button
                    type="button"
                    className="recording-btn recording-btn-stop"
                    title="Stop & insert"
                    aria-label="Stop recording and insert text"
                    onClick={(e) => onRecordingButton(e, "stop")}
                  >
                    <Square size={compact ? 8 : 9} fill="currentColor" aria-hidden />
                  </button>
                </>
              )}
            </>
          )}
        </div>
        <QuickActionBar
          ref={toolbarRef}
          visible={toolbarVisible}
          compact={compact}
          busy={busy}
          hot={hot}
          buttonRefs={buttonRefs}
          onAction={runAction}
        />
      </div>
    </div>
  );
}

