// The hooks over the page-wide widget settings of pillSettings.ts, which this module also re-exports.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { invoke, listen } from "@/platform";
import { lockPositionStore, pillStyleStore } from "./pillSettings";

export * from "./pillSettings";

export function usePillStyle() {
  const pillStyle = useSyncExternalStore(pillStyleStore.subscribe, pillStyleStore.get);
  return { pillStyle, setPillStyle: pillStyleStore.set };
}

export function useLockPosition() {
  const widgetLocked = useSyncExternalStore(lockPositionStore.subscribe, lockPositionStore.get);
  return { widgetLocked, setWidgetLocked: lockPositionStore.set };
}

/** Per-component mirror of the auto-hide setting, with its own change counter. */
export function useAutoHideOverlayWhenIdle() {
  const [autoHideOverlayWhenIdle, setValue] = useState(false);
  const counter = useRef(0);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    const c = counter.current;
    invoke("get_auto_hide_overlay_when_idle")
      .then((v) => {
        if (mounted.current && counter.current === c && typeof v === "boolean") setValue(v);
      })
      .catch((err) => console.error("Failed to read auto-hide setting:", err));
    let stop: (() => void) | null = null;
    let ended = false;
    listen("auto-hide-overlay-when-idle-changed", (payload) => {
      counter.current += 1;
      setValue(payload === true);
    })
      .then((u) => (ended ? u() : (stop = u)))
      .catch(() => undefined);
    return () => {
      mounted.current = false;
      ended = true;
      stop?.();
    };
  }, []);

  const setAutoHideOverlayWhenIdle = async (enabled: boolean) => {
    counter.current += 1;
    const r = counter.current;
    setValue(enabled);
    try {
      await invoke("set_auto_hide_overlay_when_idle", { enabled });
    } catch (err) {
      if (counter.current === r) {
        try {
          const stored = await invoke("get_auto_hide_overlay_when_idle");
          if (counter.current === r && mounted.current) setValue(stored === true);
        } catch (readErr) {
          console.error("Failed to read auto-hide setting:", readErr);
        }
      }
      throw err;
    }
  };

  return { autoHideOverlayWhenIdle, setAutoHideOverlayWhenIdle };
}
