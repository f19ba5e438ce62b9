import { Suspense, useEffect, useState } from "react";
import { AuthWrapper } from "./AuthWrapper";
import { lazyWithRetry } from "@/lib/lazyWithRetry";
import { connectServices } from "./services";
import { readWindowLabel } from "./windowLabel";

// The root view is the composition root of both windows: wire the layers before any view runs.
connectServices();

const App = lazyWithRetry(() => import("@/widget/App"));
const Dashboard = lazyWithRetry(() => import("@/dashboard/Dashboard"));
const NotificationToasts = lazyWithRetry(() =>
  import("@/components/NotificationToasts").then((m) => ({ default: m.NotificationToasts })),
);

export function RootView() {
  const [label, setLabel] = useState<string | null>(null);
  useEffect(() => {
    void readWindowLabel().then(setLabel);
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
