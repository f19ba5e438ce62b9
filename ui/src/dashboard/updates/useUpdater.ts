import { useEffect, useState, useSyncExternalStore } from "react";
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
  return {
    ...state,
    checkForUpdates: controller.checkForUpdates,
    confirmUpdate: controller.confirmUpdate,
    dismissUpdate: controller.dismissUpdate,
  };
}
