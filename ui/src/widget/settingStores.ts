// The hooks over the page's widget settings of pillSettings.ts (the page's start provides the one set
// with PillSettingsProvider), which this module also re-exports.
import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { invoke, listen } from "@/platform";
import { requiredContext } from "@/lib/requiredContext";
import type { PillSettings } from "./pillSettings";

export * from "./pillSettings";

const PillSettingsContext = requiredContext<PillSettings>("widget settings", "PillSettingsProvider");

/** Gives the views below the page's widget settings. */
export function PillSettingsProvider({ settings, children }: { settings: PillSettings; children?: ReactNode }) {
  return PillSettingsContext.provide(settings, children);
}

const usePillSettings = PillSettingsContext.use;

export function usePillStyle() {
  const { pillStyle: store } = usePillSettings();
  const pillStyle = useSyncExternalStore(store.subscribe, store.get);
  return { pillStyle, setPillStyle: store.set };
}

export function useLockPosition() {
  const { lockPosition: store } = usePillSettings();
  const widgetLocked = useSyncExternalStore(store.subscribe, store.get);
  return { widgetLocked, setWidgetLocked: store.set };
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
