import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { installMock, flush } from "@/test/setup";
import type { MockBridge } from "@/platform/mock";
import { testPageStart } from "@/test/pageStart";
import { AuthWrapper } from "./AuthWrapper";
import { PageStartProvider } from "./PageStartProvider";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// jsdom lays nothing out and has no ResizeObserver; the pill's cursor zones watch sizes with one.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};

describe("the pill window's model check", () => {
  let host: HTMLDivElement;
  let root: Root;
  let mock: MockBridge;
  let onDisk: boolean;

  beforeEach(async () => {
    mock = installMock({ label: "main" });
    onDisk = false;
    mock.on("any_model_downloaded", () => onDisk);
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    await act(async () => {
      root.render(
        <PageStartProvider start={testPageStart()}>
          <AuthWrapper windowLabel="main">
            <div data-testid="recording-view" />
          </AuthWrapper>
        </PageStartProvider>,
      );
      await flush();
    });
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
  });

  const shows = () => (host.querySelector('[data-testid="recording-view"]') ? "recording view" : host.querySelector('[data-testid="static-pill"]') ? "static pill" : "nothing");
  const fire = async (event: string, payload: unknown) => {
    await act(async () => {
      mock.fire(event, payload);
      await flush();
    });
  };

  it("stays static until a model is on disk", () => {
    expect(shows()).toBe("static pill");
    expect(mock.callsOf("any_model_downloaded")).toHaveLength(1);
    // The check is over: the pill at rest is the window's first screen for the start figures.
    expect(host.querySelector('[data-testid="static-pill"]')?.hasAttribute("data-first-screen")).toBe(true);
  });

  // A model installed from the dashboard never sends `model-loading`: the end of its switch must do.
  it.each([
    { name: "a switch ending ready", event: "model-switch-state", payload: { phase: "ready", model: "parakeet-v3", detail: null }, asks: true },
    { name: "a switch ending in an error", event: "model-switch-state", payload: { phase: "error", model: "parakeet-v3", detail: "load failed" }, asks: true },
    { name: "a switch verifying", event: "model-switch-state", payload: { phase: "verifying", model: "parakeet-v3", detail: null }, asks: false },
    { name: "a switch loading", event: "model-switch-state", payload: { phase: "loading", model: "parakeet-v3", detail: null }, asks: false },
    { name: "the start-up load ending", event: "model-loading", payload: false, asks: true },
    { name: "the start-up load beginning", event: "model-loading", payload: true, asks: false },
  ])("$name: asks again $asks", async ({ event, payload, asks }) => {
    onDisk = true;
    await fire(event, payload);
    expect(mock.callsOf("any_model_downloaded")).toHaveLength(asks ? 2 : 1);
    expect(shows()).toBe(asks ? "recording view" : "static pill");
  });

  it("stops listening when it goes", () => {
    expect(mock.listenerCount("model-switch-state")).toBe(1);
    act(() => root.unmount());
    root = createRoot(host);
    expect(mock.listenerCount("model-switch-state")).toBe(0);
    expect(mock.listenerCount("model-loading")).toBe(0);
  });
});

describe("dragging the static pill", () => {
  let host: HTMLDivElement;
  let root: Root;

  afterEach(() => {
    act(() => root.unmount());
    host.remove();
  });

  const press = (pill: Element, type: string, x: number) =>
    pill.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, buttons: type === "pointerup" ? 0 : 1, clientX: x, clientY: 10 }));

  // The page starts as after a restart: the lock comes only from the stored setting or its event.
  it.each([
    { name: "a lock saved before the start", stored: true, event: null, drags: false },
    { name: "a lock turned on from the settings page", stored: false, event: true, drags: false },
    { name: "a lock turned off from the settings page", stored: true, event: false, drags: true },
    { name: "no lock", stored: false, event: null, drags: true },
  ])("$name: drags $drags", async ({ stored, event, drags }) => {
    const mock = installMock({ label: "main" });
    mock.answer("any_model_downloaded", false);
    mock.answer("get_lock_position", stored);
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    await act(async () => {
      root.render(
        <PageStartProvider start={testPageStart()}>
          <AuthWrapper windowLabel="main">
            <div />
          </AuthWrapper>
        </PageStartProvider>,
      );
      await flush();
    });
    if (event !== null)
      await act(async () => {
        mock.fire("lock-position-changed", event);
        await flush();
      });
    const pill = host.querySelector('[data-testid="static-pill"] button');
    expect(pill).not.toBeNull();
    await act(async () => {
      press(pill!, "pointerdown", 10);
      for (const x of [12, 20, 40, 80]) press(pill!, "pointermove", x);
      press(pill!, "pointerup", 80);
      await flush();
    });
    expect(mock.shellCallsOf("window.start_dragging")).toHaveLength(drags ? 1 : 0);
    expect(mock.callsOf("save_widget_position")).toHaveLength(drags ? 1 : 0);
  });
});
