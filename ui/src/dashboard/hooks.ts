import { useEffect, useRef } from "react";
import { currentWindow, listen, type EventName, type Unlisten } from "@/platform";

/** Subscribes to a core event for the life of the component. */
export function useCoreEvent(event: EventName, handler: (payload: unknown) => void): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    let stop: Unlisten | null = null;
    let ended = false;
    listen(event, (p) => ref.current(p))
      .then((u) => (ended ? u() : (stop = u)))
      .catch(() => undefined);
    return () => {
      ended = true;
      stop?.();
    };
  }, [event]);
}

/** Calls back whenever the dashboard window gains the focus. */
export function useWindowFocus(handler: () => void): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    let stop: Unlisten | null = null;
    let ended = false;
    currentWindow
      .onFocusChanged((focused) => {
        if (focused) ref.current();
      })
      .then((u) => (ended ? u() : (stop = u)))
      .catch(() => undefined);
    return () => {
      ended = true;
      stop?.();
    };
  }, []);
}
