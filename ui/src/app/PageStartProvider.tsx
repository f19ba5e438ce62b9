// Hands the page's start to its views: the sign-in store, the pill's first frame and the widget
// settings, each through the provider of the layer that uses it, and the start itself to app/.
import { createContext, useContext, type ReactNode } from "react";
import { AuthStoreProvider } from "@/auth/authStore";
import { FirstFrameProvider } from "@/widget/firstFrameHandle";
import { PillSettingsProvider } from "@/widget/settingStores";
import type { PageStart } from "./pageStart";

const PageStartContext = createContext<PageStart | null>(null);

export function PageStartProvider({ start, children }: { start: PageStart; children?: ReactNode }) {
  return (
    <PageStartContext.Provider value={start}>
      <AuthStoreProvider store={start.auth}>
        <FirstFrameProvider handle={start.firstFrame}>
          <PillSettingsProvider settings={start.pillSettings}>{children}</PillSettingsProvider>
        </FirstFrameProvider>
      </AuthStoreProvider>
    </PageStartContext.Provider>
  );
}

/** The page's start (from the nearest PageStartProvider). */
export function usePageStart(): PageStart {
  const start = useContext(PageStartContext);
  if (start === null) throw new Error("No page start: render inside PageStartProvider");
  return start;
}
