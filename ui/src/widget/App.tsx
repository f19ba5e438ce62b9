// The pill view of window "main": recording forms, notices, quick actions, dragging and
// the window size that follows the content.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { Square, X } from "lucide-react";
import { Logo } from "@/components/ui/logo";
import { clsx as cn } from "clsx";
import { currentWindow, errorText, invoke, isWindowsUserAgent, listen, userAgent } from "@/platform";
import { recordBreadcrumb, reportError, reportMessage } from "@/telemetry";
import { useAuthStore, useIsAuthenticated } from "@/auth/authStore";
import { addNotification, notificationStore, removeNotification } from "@/stores/notificationStore";
import { DragController } from "./DragController";
import { LevelBars } from "./LevelBars";
import { pillPointerHandlers } from "./pillPointer";
import { QuickActionBar, ResultCard, actionById, type QuickActionId } from "./QuickActions";
import { RecordingController, WIDGET_EVENTS, defaultDeps } from "./RecordingController";
import { ToastLine } from "./ToastLine";
import { toastDisplayText } from "./notices";
import { lockPositionStore, useAutoHideOverlayWhenIdle, usePillStyle } from "./settingStores";

const DRAG_GUARD_MS = 4_000;
const HOVER_HIDE_MS = 150;
const HOVER_MARGIN_PX = 8;
const COPIED_MS = 600;

function readCompact(): boolean {
  try {
    return localStorage.getItem("zandrel_compact_mode") === "true";
  } catch {
    return false;
  }
}

function useReconnecting(): boolean {
  const signedIn = useIsAuthenticated();
  const status = useAuthStore((s) => s.status);
  const hasRefreshToken = useAuthStore((s) => s.hasRefreshToken);
  return !signedIn && (status === "idle" || status === "loading" || (status === "session_expired" && hasRefreshToken));
}

export default function App() {
  const controllerRef = useRef<RecordingController>(null);
  if (!controllerRef.current) controllerRef.current = new RecordingController(defaultDeps(userAgent));
  const controller = controllerRef.current;
  const { state, mode } = useSyncExternalStore(controller.subscribe, controller.getSnapshot);

  const toastRef = useRef<ToastLine>(null);
  if (!toastRef.current) {
    toastRef.current = new ToastLine(removeNotification, () => {
      invoke("reveal_widget_for_notification").catch((err) => console.error("Failed to reveal widget for notification:", err));
    });
  }
  const toastLine = toastRef.current;
  const shownToast = useSyncExternalStore(toastLine.subscribe, toastLine.getShown);

  const dragRef = useRef<DragController>(null);
  if (!dragRef.current) dragRef.current = new DragController();
  const drag = dragRef.current;

  const [compact] = useState(readCompact);
  const { pillStyle } = usePillStyle();
  const { autoHideOverlayWhenIdle } = useAutoHideOverlayWhenIdle();
  const reconnecting = useReconnecting();
  const logoOnly = pillStyle !== "logo-and-text";
  const mono = pillStyle === "logo-only-monochrome";

  // ---- recording controller wiring
  useEffect(() => {
    controller.setReconnecting(reconnecting);
  }, [controller, reconnecting]);

  useEffect(() => {
    let alive = true;
    const stops: (() => void)[] = [];
    void controller.loadSuggestions();
    for (const event of WIDGET_EVENTS) {
      listen(event, (payload) => controller.handleEvent(event, payload))
        .then((u) => (alive ? stops.push(u) : u()))
        .catch(() => undefined);
    }
    return () => {
      alive = false;
      stops.forEach((u) => u());
      // A recording in progress is not stopped when the view goes.
      controller.disarmSafety();
    };
  }, [controller]);

  useEffect(() => {
    toastLine.sync(notificationStore.getState().notifications);
    const unsubscribe = notificationStore.subscribe((s) => toastLine.sync(s.notifications));
    return () => {
      unsubscribe();
      toastLine.dispose();
    };
  }, [toastLine]);

  // ---- quick actions
  const [hover, setHover] = useState(false);
  const hoverRef = useRef(false);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [busy, setBusy] = useState<QuickActionId | null>(null);
  const busyRef = useRef<QuickActionId | null>(null);
  const [hot, setHot] = useState<QuickActionId | null>(null);
  const [card, setCard] = useState<{ action: QuickActionId; text: string } | null>(null);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const stateRef = useRef(state);
  stateRef.current = state;

  const setHoverValue = (v: boolean) => {
    hoverRef.current = v;
    setHover(v);
  };
  const showHover = useCallback(() => {
    if (hideTimer.current) clearTimeout(hideTimer.current);
    hideTimer.current = null;
    setHoverValue(true);
  }, []);
  const hideLater = useCallback(() => {
    if (hideTimer.current) return;
    hideTimer.current = setTimeout(() => {
      hideTimer.current = null;
      setHoverValue(false);
    }, HOVER_HIDE_MS);
  }, []);
  const hideNow = useCallback(() => {
    if (hideTimer.current) clearTimeout(hideTimer.current);
    hideTimer.current = null;
    setHoverValue(false);
  }, []);

  const stackRef = useRef<HTMLDivElement>(null);
  const pillRef = useRef<HTMLDivElement>(null);
  const toolbarRef = useRef<HTMLDivElement>(null);
  const buttonRefs = useRef<Partial<Record<QuickActionId, HTMLButtonElement | null>>>({});

  useEffect(() => {
    if (state !== "idle") {
      hideNow();
      setCard(null);
    }
  }, [state, hideNow]);

  useEffect(() => {
    if (!hover) return;
    const onMove = (e: PointerEvent) => {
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
  }, [hover, showHover, hideLater, hideNow]);

  useEffect(() => {
    let alive = true;
    const stops: (() => void)[] = [];
    const add = (p: Promise<() => void>) => p.then((u) => (alive ? stops.push(u) : u())).catch(() => undefined);
    add(
      listen("widget-hover", (payload) => {
        if (payload) {
          if (stateRef.current === "idle") showHover();
        } else hideLater();
      }),
    );
    add(listen("widget-zone-hover", (payload) => setHot(payload === 0 ? "polish" : payload === 1 ? "enhance" : null)));
    return () => {
      alive = false;
      stops.forEach((u) => u());
    };
  }, [showHover, hideLater]);

  const toolbarVisible = (hover || busy !== null) && state === "idle";
  const reportZones = hover && busy === null && state === "idle";

  useEffect(() => {
    if (!reportZones) return;
    let frame: number | null = null;
    const measure = () => {
      if (frame !== null) cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        frame = null;
        const zones = (["polish", "enhance"] as const)
          .map((id) => buttonRefs.current[id])
          .filter((el): el is HTMLButtonElement => !!el)
          .map((el) => {
            const r = el.getBoundingClientRect();
            return { x: r.left, y: r.top, width: r.width, height: r.height };
          });
        invoke("set_widget_cursor_zones", { zones }).catch((err) => console.error("Failed to report cursor zones:", err));
      });
    };
    measureZones.current = measure;
    measure();
    window.addEventListener("resize", measure);
    return () => {
      measureZones.current = null;
      window.removeEventListener("resize", measure);
      if (frame !== null) cancelAnimationFrame(frame);
      invoke("set_widget_cursor_zones", { zones: [] }).catch((err) => console.error("Failed to report cursor zones:", err));
    };
  }, [reportZones]);
  const measureZones = useRef<(() => void) | null>(null);

  const runAction = async (id: QuickActionId, e: React.MouseEvent) => {
    e.stopPropagation();
    if (drag.shouldSuppressActivation()) {
      e.preventDefault();
      return;
    }
    if (busyRef.current !== null || stateRef.current !== "idle") return;
    const action = actionById(id);
    recordBreadcrumb("ui.click", `widget.quick_action.${id}`, { state: stateRef.current });
    busyRef.current = id;
    setBusy(id);
    try {
      // The last dictation's history entry may still be on its way: polish that one, not the one before.
      await controller.historySaved();
      const result = await invoke("polish_last_transcription", { mode: action.mode });
      setCopied(false);
      setCard({ action: id, text: result.text });
    } catch (err) {
      console.error(`${action.label} failed:`, err);
      addNotification("error", errorText(err) || `${action.label} failed — please try again`, 5000);
    } finally {
      busyRef.current = null;
      setBusy(null);
    }
  };

  useEffect(() => {
    if (!card) return;
    invoke("reveal_widget_for_notification").catch((err) => console.error("Failed to reveal widget for result card:", err));
  }, [card]);

  const closeCard = () => {
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
    copiedTimer.current = null;
    setCopied(false);
    setCard(null);
  };

  const copyCard = async () => {
    if (!card) return;
    try {
      await navigator.clipboard.writeText(card.text);
      setCopied(true);
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => {
        copiedTimer.current = null;
        setCopied(false);
        setCard(null);
      }, COPIED_MS);
    } catch (err) {
      console.error("Failed to copy result:", err);
      addNotification("error", "Copy failed — please try again", 4000);
    }
  };

  useEffect(() => () => {
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
    if (hideTimer.current) clearTimeout(hideTimer.current);
  }, []);

  // ---- hiding while idle
  useEffect(() => {
    if (autoHideOverlayWhenIdle && state === "idle" && !shownToast && !card) {
      currentWindow.hide().catch((err) => console.error("Failed to auto-hide idle widget:", err));
    }
  }, [autoHideOverlayWhenIdle, state, shownToast, card]);

  // ---- dragging
  const runDrag = () => {
    const windows = isWindowsUserAgent();
    const guard = setTimeout(() => {
      if (!drag.isDragging()) return;
      reportMessage("widget.drag_state_stuck", {
        category: "ui",
        level: "warning",
        tags: { "platform.is_windows": windows ? "true" : "false" },
        extras: { stuckMs: DRAG_GUARD_MS },
      });
      drag.cancelActiveDrag();
      invoke("set_widget_dragging", { dragging: false }).catch(() => undefined);
    }, DRAG_GUARD_MS);
    invoke("set_widget_dragging", { dragging: true }).catch(() => undefined);
    currentWindow
      .startDragging()
      .then(
        () =>
          invoke("save_widget_position").catch((err) => {
            console.error("Failed to save widget position:", err);
            reportError(err, { category: "ui", tags: { "ui.failure_source": "save_widget_position" } });
          }),
        (err) => {
          console.error("Failed to start dragging:", err);
          reportError(err, { category: "ui", tags: { "ui.failure_source": "startDragging" } });
        },
      )
      .finally(() => {
        clearTimeout(guard);
        drag.finishNativeDrag();
        invoke("set_widget_dragging", { dragging: false }).catch(() => undefined);
      });
  };
  const pointer = pillPointerHandlers({ controller: drag, isLocked: () => lockPositionStore.get(), drag: runDrag });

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
  const sizeFailureReported = useRef(false);
  useLayoutEffect(() => {
    const target = reconnecting ? pillRef.current : stackRef.current;
    if (!target) return;
    let frame: number | null = null;
    let running = false;
    let again = false;
    const margin = isWindowsUserAgent() ? 8 : 32;
    const pass = async () => {
      const width = Math.max(1, target.offsetWidth + margin);
      const height = Math.max(1, target.offsetHeight + margin);
      let bottomInset = 0;
      if (target === stackRef.current && pillRef.current) {
        bottomInset = Math.max(0, target.getBoundingClientRect().bottom - pillRef.current.getBoundingClientRect().bottom);
      }
      await invoke("resize_widget_to_content", { width, height, bottomInset });
    };
    const sync = async () => {
      if (running) {
        again = true;
        return;
      }
      running = true;
      try {
        do {
          again = false;
          await pass();
        } while (again);
      } catch (err) {
        console.error("Failed to sync widget window size:", err);
        if (!sizeFailureReported.current) {
          sizeFailureReported.current = true;
          reportError(err, { category: "ui", tags: { "ui.failure_source": "resize_widget_to_content" } });
        }
      } finally {
        running = false;
      }
    };
    const observer = new ResizeObserver(() => {
      if (frame !== null) cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        frame = null;
        void sync();
      });
    });
    observer.observe(target);
    return () => {
      observer.disconnect();
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, [reconnecting]);

  // ---- render
  const sizeClass = compact ? "widget-pill-compact" : "widget-pill-expanded";
  const ua = userAgent();
  const onContextMenu = (e: React.MouseEvent) => {
    e.preventDefault();
    if (drag.shouldSuppressActivation()) return;
    invoke("show_dashboard").catch((err) => console.error("Failed to show dashboard:", err));
  };

  if (reconnecting) {
    return (
      <div className="widget-container" onContextMenu={onContextMenu} data-testid="widget" data-state="reconnecting">
        <div
          ref={pillRef}
          className={cn("widget-pill", sizeClass, logoOnly && "widget-pill-logo-only", mono && "widget-pill-monochrome", "widget-pill-inactive")}
          onClick={(e) => {
            if (drag.shouldSuppressActivation()) e.preventDefault();
          }}
          data-testid="pill"
          {...pointer}
        >
          <span className={cn("spinner", !compact && "spinner-large")} role="img" aria-label="Reconnecting" />
          {pillStyle === "logo-and-text" && !compact && <span className="widget-pill-reconnecting-text">Reconnecting…</span>}
        </div>
      </div>
    );
  }

  const cardAction = card ? actionById(card.action) : null;

  return (
    <div className="widget-container" onContextMenu={onContextMenu} data-testid="widget" data-state={state} data-mode={mode}>
      <div className="widget-stack" ref={stackRef}>
        {state === "idle" && card && cardAction && (
          <ResultCard action={cardAction} text={card.text} copied={copied} compact={compact} onCopy={copyCard} onDismiss={closeCard} />
        )}
        {state === "idle" && shownToast && (
          <div
            role={shownToast.type === "error" ? "alert" : "status"}
            title={shownToast.message}
            className={cn("widget-toast", `widget-toast-${shownToast.type}`, compact && "widget-toast-compact")}
            onClick={() => toastLine.dismiss()}
            data-testid="widget-toast"
          >
            <span className="widget-toast-dot" aria-hidden />
            <span className="widget-toast-text">{toastDisplayText(shownToast.message, ua)}</span>
          </div>
        )}
        <div
          ref={pillRef}
          className={cn(
            "widget-pill",
            sizeClass,
            state === "idle" && logoOnly && "widget-pill-logo-only",
            mono && "widget-pill-monochrome",
            state === "listening" && "listening",
            state === "processing" && "widget-pill-inactive",
          )}
          onClick={onPillClick}
          onPointerEnter={() => {
            if (stateRef.current === "idle") showHover();
          }}
          data-testid="pill"
          {...pointer}
        >
          {state === "processing" ? (
            <span className={cn("spinner", !compact && "spinner-large")} role="img" aria-label="Transcribing" />
          ) : (
            <Logo
              size={compact ? 18 : 22}
              className={cn("widget-logo", state === "listening" && "widget-logo-armed", mono && "widget-logo-monochrome")}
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
          onAction={(id, e) => void runAction(id, e)}
          onTransitionEnd={(e) => {
            if (e.propertyName === "transform") measureZones.current?.();
          }}
        />
      </div>
    </div>
  );
}

