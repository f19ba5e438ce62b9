import { Suspense, useEffect, useState } from "react";
import { invoke } from "@/platform";
import { reportError, setTelemetryTag } from "@/telemetry";
import { AuthWrapper } from "./AuthWrapper";
import { lazyWithRetry } from "./lazyWithRetry";

const App = lazyWithRetry(() => import("@/widget/App"));
const Dashboard = lazyWithRetry(() => import("@/dashboard/Dashboard"));
const NotificationToasts = lazyWithRetry(() =>
  import("@/components/NotificationToasts").then((m) => ({ default: m.NotificationToasts })),
);

export function RootView() {
  const [label, setLabel] = useState<string | null>(null);
  useEffect(() => {
    invoke("get_window_label")
      .then((l) => {
        setLabel(l);
        setTelemetryTag("window.label", l);
      })
      .catch((err) => {
        console.error("Failed to get window label:", err);
        reportError(err, { category: "ui", tags: { "ui.failure_source": "get_window_label" } });
        setLabel("main");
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
