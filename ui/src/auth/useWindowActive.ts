import { useSyncExternalStore } from "react";

/**
 * Whether this page's window is shown and has the focus. Looping status animations pause while it is
 * not: a hidden or background window has nobody watching it, and every frame of a running animation
 * is a full repaint of the web view.
 */
function subscribe(onChange: () => void): () => void {
  window.addEventListener("focus", onChange);
  window.addEventListener("blur", onChange);
  document.addEventListener("visibilitychange", onChange);
  return () => {
    window.removeEventListener("focus", onChange);
    window.removeEventListener("blur", onChange);
    document.removeEventListener("visibilitychange", onChange);
  };
}

function isActive(): boolean {
  return document.visibilityState === "visible" && document.hasFocus();
}

export function useWindowActive(): boolean {
  return useSyncExternalStore(subscribe, isActive, () => true);
}
