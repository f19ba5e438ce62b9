// The modules the entry asks for, by name; Home's data is read through the pages' own reload.
vi.mock("./app/dashboardModules", () => {
  const asked = (name: string) => () => {
    modules.push(name);
    return Promise.resolve({ default: () => null, NotificationToasts: () => null });
  };
  return {
    importDashboardGate: asked("gate"),
    importDashboardViews: asked("pages"),
    importNotificationToasts: asked("toasts"),
    importPageData: () => import("@/dashboard/frame/pageData"),
  };
});

// What the entry asks for before the views render, by window: the dashboard's gate and its session check
// (its first screen waits for both), and in a dashboard page made again after its web process ended, its
// pages, their toasts and Home's data (its first screen there). The pill's window asks for none of them.
import { afterEach, expect, it, vi } from "vitest";

const modules = vi.hoisted(() => [] as string[]);

vi.mock("./telemetry/crashReports", () => ({ setupCrashReporting: () => undefined }));
vi.mock("./main", () => ({ renderPage: () => undefined }));
vi.mock("./app/DashboardGate", () => {
  modules.push("gate");
  return { default: () => null };
});
vi.mock("@/dashboard/Dashboard", () => {
  modules.push("pages");
  return { default: () => null };
});
vi.mock("@/components/NotificationToasts", () => {
  modules.push("toasts");
  return { NotificationToasts: () => null };
});

afterEach(() => {
  vi.resetModules();
  modules.length = 0;
});

it.each([
  ["the dashboard's page", "dashboard", false, ["gate"], ["init_auth", "check_session"], ["get_statistics"]],
  [
    "a dashboard page made again",
    "dashboard",
    true,
    ["gate", "pages", "toasts"],
    ["init_auth", "check_session", "get_statistics", "get_history"],
    [],
  ],
  ["the pill's page", "main", false, [], [], ["init_auth", "check_session", "get_statistics"]],
])("%s asks for its first screen's modules and reads as its entry runs", async (_, label, resumed, loaded, asked, notAsked) => {
  // Each page is a fresh set of modules: the entry's bridge is the one installed here.
  const { installMock, flush } = await import("@/test/setup");
  const mock = installMock({ label, resumed });
  await import("./entry");
  const calls = () => mock.calls.map((c) => c.command);
  await vi.waitFor(() => expect(calls()).toEqual(expect.arrayContaining(asked)));
  await vi.waitFor(() => expect([...modules].sort()).toEqual([...loaded].sort()));
  await flush(40);
  for (const command of notAsked) expect(calls()).not.toContain(command);
  expect([...modules].sort()).toEqual([...loaded].sort());
});
