import { useEffect, useState, useSyncExternalStore } from "react";

interface Lifecycle {
  start?(): void;
  dispose?(): void;
}

/** One controller per mounted view: built once, started on mount, disposed on unmount. */
export function useOwnedController<C extends Lifecycle>(create: () => C): C {
  const [controller] = useState(create);
  useEffect(() => {
    controller.start?.();
    return () => controller.dispose?.();
  }, [controller]);
  return controller;
}

/** The controller's current snapshot; the view renders again whenever it changes. */
export function useControllerState<S>(controller: { subscribe(listener: () => void): () => void; getState(): S }): S {
  return useSyncExternalStore(controller.subscribe, controller.getState);
}
