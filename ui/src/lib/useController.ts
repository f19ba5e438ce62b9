import { useEffect, useRef, useState, useSyncExternalStore, type RefObject } from "react";

interface Lifecycle {
  start?(): void;
  dispose?(): void;
}

/** One controller per mounted view: built once, started on mount, disposed on unmount. */
export function useOwnedController<C extends object>(create: () => C): C {
  const [controller] = useState(create);
  useEffect(() => {
    const owned = controller as Lifecycle;
    owned.start?.();
    return () => owned.dispose?.();
  }, [controller]);
  return controller;
}

/** The controller's current snapshot; the view renders again whenever it changes. */
export function useControllerState<S>(controller: { subscribe(listener: () => void): () => void; getState(): S }): S {
  return useSyncExternalStore(controller.subscribe, controller.getState);
}

/** A ref that always holds the latest value: an effect can call a parent's callback without rerunning when it changes. */
export function useLatest<T>(value: T): RefObject<T> {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}
