import { Suspense, useEffect, useState } from "react";
import { AuthWrapper } from "./AuthWrapper";
import { lazyWithPreload, lazyWithRetry } from "@/lib/lazyWithRetry";
import { connectServices } from "./services";
import { readWindowLabel } from "./windowLabel";

// The root view is the composition root of both windows: wire the layers before any view runs.
connectServices();

const App = lazyWithRetry(() => import("@/widget/App"));
// The dashboard's views are fetched while the sign-in and welcome screens show, so Home follows them
// without an empty frame.
const { View: Dashboard, preload: preloadDashboard } = lazyWithPreload(() => import("@/dashboard/Dashboard"));
const { View: NotificationToasts, preload: preloadToasts } = lazyWithPreload(() =>
  import("@/components/NotificationToasts").then((m) => ({ default: m.NotificationToasts })),
);

export function RootView() {
  const [label, setLabel] = useState<string | null>(null);
  useEffect(() => {
    void readWindowLabel().then((read) => {
      if (read === "dashboard") {
        void preloadDashboard().catch(() => undefined);  // a failure shows when the view renders
        void preloadToasts().catch(() => undefined);
      }
      setLabel(read);
    });
  }, []);
  if (label === null) return null;
  return (
    <AuthWrapper windowLabel={label}>
      <Suspense fallback={null}>
        {label === "dashboard" ? (
          <>
            <Dashboard />
            <NotificationToasts />
          </>
        ) : (
          <App />
        )}
      </Suspense>
    </AuthWrapper>
  );
}
