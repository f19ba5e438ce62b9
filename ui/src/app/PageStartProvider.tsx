// Hands the page's start to its views: the sign-in store, the pill's first frame and the widget
// settings, each through the provider of the layer that uses it, and the start itself to app/.
import type { ReactNode } from "react";
import { AuthStoreProvider } from "@/auth/authStore";
import { requiredContext } from "@/lib/requiredContext";
import { FirstFrameProvider } from "@/widget/firstFrameHandle";
import { PillSettingsProvider } from "@/widget/settingStores";
import type { PageStart } from "./pageStart";

const PageStartContext = requiredContext<PageStart>("page start", "PageStartProvider");

export function PageStartProvider({ start, children }: { start: PageStart; children?: ReactNode }) {
  return PageStartContext.provide(
    start,
    <AuthStoreProvider store={start.auth}>
      <FirstFrameProvider handle={start.firstFrame}>
        <PillSettingsProvider settings={start.pillSettings}>{children}</PillSettingsProvider>
      </FirstFrameProvider>
    </AuthStoreProvider>,
  );
}

/** The page's start (from the nearest PageStartProvider). */
export const usePageStart: () => PageStart = PageStartContext.use;
