import { Suspense, useEffect, useState } from "react";
import { AuthWrapper, preloadDashboardGate } from "./AuthWrapper";
import { lazyWithPreload } from "@/lib/lazyWithRetry";
import { useAuthStoreInstance, type AuthStore } from "@/auth/authStore";
import { authReaches, pageLoaded, sessionChecked } from "./pageStart";
import { usePageStart } from "./PageStartProvider";
import { afterFirstScreen } from "@/lib/firstScreen";
import { metadataWindowLabel } from "@/platform";
import { readWindowLabel } from "./windowLabel";
import { loadFirstScreenFonts } from "@/lib/firstScreenFonts";
import { markStart } from "@/lib/startMarks";
import { importDashboardViews, importNotificationToasts, importPageData } from "./dashboardModules";

// The pill's view is fetched as the pill's page starts, beside its first requests to the core, so the
// idle pill follows the model check at once instead of waiting for its module graph after it.
const { View: App, preload: preloadApp } = lazyWithPreload(() => import("@/widget/App"));
// The dashboard's views are fetched while the sign-in and welcome screens show, so Home follows them
// without an empty frame: as soon as the session check finds someone signed in, or once the window's
// first screen (the sign-in screen) is drawn, so their fetching does not hold that screen back.
const { View: Dashboard, preload: preloadDashboard } = lazyWithPreload(importDashboardViews);
const { View: NotificationToasts, preload: preloadToasts } = lazyWithPreload(async () => ({
  default: (await importNotificationToasts()).NotificationToasts,
}));

/** Resolves once the page knows someone is signed in, or once its first screen is on the screen. */
export function homeViewsDue(auth: AuthStore): Promise<void> {
  return authReaches(auth, (s) => s.isAuthenticated, afterFirstScreen());
}

/** Resolves once someone is signed in on this page. */
export function signedIn(auth: AuthStore): Promise<void> {
  return authReaches(auth, (s) => s.isAuthenticated);
}

export function RootView() {
  const auth = useAuthStoreInstance();
  const start = usePageStart();
  const [label, setLabel] = useState<string | null>(null);
  useEffect(() => {
    markStart("root");
    // Both windows open the account storage and check the session before their first screen: that is
    // asked for beside the window's label, not once the view for the label has rendered; once the page
    // has loaded, so every script the shell adds to the page (at the document's end) runs before it.
    void pageLoaded().then(() => auth.initialize());
    // The model gate's first read too (it chooses between the static pill and the pill's view).
    void start.readModelEarly();
    // The shell's page metadata names the window without a round trip: the dashboard's gate is fetched
    // beside the label's read (the core's answer still chooses the view).
    const named = metadataWindowLabel();
    if (named === "dashboard") void preloadDashboardGate().catch(() => undefined);
    else if (named !== null) {
      void preloadApp().catch(() => undefined);
      // The pill's settings are in before its view renders, so its first frame needs no second render.
      void start.pillSettings.prime();
      // Its name's face too, so that frame does not wait for it; once the page has loaded, as a face
      // asked for before then holds the load (and the session check after it) back.
      void pageLoaded().then(() => loadFirstScreenFonts("main"));
    }
    void readWindowLabel().then(async (read) => {
      markStart("label");
      if (read === "dashboard") {
        // A failure shows when the view renders. The gate (the sign-in screens) is asked for first and
        // waited for: the window's first screen is one of its screens.
        const gate = preloadDashboardGate().catch(() => undefined);
        void homeViewsDue(auth).then(() => {
          void preloadDashboard().catch(() => undefined);
          void preloadToasts().catch(() => undefined);
        });
        // Home's data is read while the welcome screen shows (a resumed page's entry read it already),
        // so Home's first frame has it.
        void signedIn(auth)
          .then(importPageData)
          .then((data) => start.readPageDataAhead(() => data.reloadPageData(false)))
          .catch(() => undefined);
        await gate;
        markStart("gate");
      } else if (start.earlyModelAnswer() !== false) {
        // With a model on disk the gate shows the pill's view at once: drawn before its chunk is in, the
        // view would suspend, and React holds what follows a fallback back for 300 ms; drawn before the
        // session check is over, its first frame would be the reconnecting pill the check then replaces.
        await Promise.all([preloadApp().catch(() => undefined), sessionChecked(auth)]);
      }
      setLabel(read);
    });
  }, [auth, start]);
  if (label === null) return null;
  return (
    <AuthWrapper windowLabel={label}>
      <Suspense fallback={null}>
        {label === "dashboard" ? (
          <>
            <Dashboard takeDataReadAhead={start.takePageDataAhead} />
            <NotificationToasts />
          </>
        ) : (
          <App />
        )}
      </Suspense>
    </AuthWrapper>
  );
}
