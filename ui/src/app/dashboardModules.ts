// The dashboard's view modules, each asked for once per page through one function: the entry asks for
// them as the dashboard's page starts, beside the framework's modules, instead of once the root view has
// mounted, and the root view's lazy views take the same requests. A failed request is forgotten, so a
// view's retry asks again. Free of React, so the entry stays so.

/** `load`, asked for once: later calls take the same request, or make a new one after a failure. */
export function askedOnce<T>(load: () => Promise<T>): () => Promise<T> {
  let pending: Promise<T> | null = null;
  return () => {
    pending ??= load().catch((err: unknown) => {
      pending = null;
      throw err;
    });
    return pending;
  };
}

/** The gate: the sign-in, welcome and model-setup screens, with their stylesheet. */
export const importDashboardGate = askedOnce(() => import("./DashboardGate"));

/** The pages, their toasts and their data. */
export const importDashboardViews = askedOnce(() => import("@/dashboard/Dashboard"));
export const importNotificationToasts = askedOnce(() => import("@/components/NotificationToasts"));
export const importPageData = askedOnce(() => import("@/dashboard/frame/pageData"));
