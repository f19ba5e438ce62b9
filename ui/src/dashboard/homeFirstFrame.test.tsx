// Home's data is read while the welcome screen shows: the pages' first frame has Home's figures and
// recent activity, not placeholders, and what changed before the pages listened still shows after.
import { afterEach, beforeEach, expect, it } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { installMock, flush } from "@/test/setup";
import { AuthStore, AuthStoreProvider } from "@/auth/authStore";
import { testPageStart } from "@/test/pageStart";
import type { MockBridge } from "@/platform/mock";
import type { TranscriptionRecord } from "@/platform";
import { reloadPageData, resetPageData } from "./frame/pageData";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const { default: Dashboard } = await import("./Dashboard");

const record = (id: string, text: string): TranscriptionRecord => ({
  id,
  text,
  raw_text: null,
  word_count: text.split(" ").length,
  duration_seconds: 3,
  transcription_ms: 120,
  model: "parakeet-v3",
  timestamp: new Date().toISOString(),
});

let mock: MockBridge;
let history: TranscriptionRecord[];
let host: HTMLDivElement;
let root: Root;
let auth: AuthStore;

beforeEach(async () => {
  localStorage.setItem("zandrel_onboarding_complete", "true");
  mock = installMock({ label: "dashboard" });
  history = [record("1", "A line dictated earlier")];
  mock.on("get_history", () => history);
  auth = new AuthStore();
  resetPageData();
  await act(async () => {
    await auth.initialize();
  });
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  auth.dispose();
  host.remove();
  localStorage.clear();
});

const renderDashboard = (takeDataReadAhead?: () => boolean) =>
  act(() =>
    root.render(
      <AuthStoreProvider store={auth}>
        <Dashboard takeDataReadAhead={takeDataReadAhead} />
      </AuthStoreProvider>,
    ),
  );
const homeMarked = () => host.querySelector("[data-first-screen]") !== null;
const shows = (text: string) => host.textContent?.includes(text) ?? false;

it("draws Home with its data in the pages' first frame after a read ahead, then shows what came before they listened", async () => {
  const start = testPageStart(auth);
  await start.readPageDataAhead(() => reloadPageData(false));
  // A dictation lands between the read ahead and the pages (the welcome screen still shows).
  history = [record("2", "A line dictated during the welcome"), ...history];
  renderDashboard(start.takePageDataAhead);
  expect(homeMarked()).toBe(true);
  expect(shows("A line dictated earlier")).toBe(true);
  await act(async () => flush(40));
  expect(shows("A line dictated during the welcome")).toBe(true);
  expect(homeMarked()).toBe(true);
});

it("without a read ahead, Home reads its data as it mounts", async () => {
  renderDashboard();
  expect(homeMarked()).toBe(false);
  await act(async () => flush(40));
  expect(homeMarked()).toBe(true);
  expect(mock.callsOf("get_statistics")).toHaveLength(1);
});
