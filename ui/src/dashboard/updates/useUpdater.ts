import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { UpdaterController, type UpdaterState } from "./updaterController";

export interface Updater extends UpdaterState {
  checkForUpdates(silent?: boolean): Promise<void>;
  confirmUpdate(): Promise<void>;
  dismissUpdate(): void;
}

/** The dashboard's update handle; one per frame, disposed with it. */
export function useUpdater(): Updater {
  const [controller] = useState(() => new UpdaterController());
  useEffect(() => {
    controller.start();
    return () => controller.dispose();
  }, [controller]);
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  // One handle per state: the views it is handed to stay memoised while nothing changed.
  return useMemo(
    () => ({
      ...state,
      checkForUpdates: controller.checkForUpdates,
      confirmUpdate: controller.confirmUpdate,
      dismissUpdate: controller.dismissUpdate,
    }),
    [state, controller],
  );
}
