/// <reference types="node" />
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readFileSync } from "node:fs";
import { fileURLToPath, URL as NodeUrl } from "node:url";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { installMock, flush } from "@/test/setup";
import { SignInLoadingScreen, SignInScreen } from "./SignInScreens";
import { AuthStoreProvider, type AuthStoreState } from "./authStore";
import { TestAuthStore } from "@/test/authStore";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("sign-in frame motion", () => {
  let host: HTMLDivElement;
  let root: Root;
  let focused = true;
  let visibility: DocumentVisibilityState = "visible";

  beforeEach(() => {
    installMock();
    focused = true;
    visibility = "visible";
    vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
  });

  const motion = () => host.querySelector('[data-testid="sign-in-frame"]')?.getAttribute("data-motion");

  it("runs while the window is shown and focused, and pauses otherwise", async () => {
    await act(async () => {
      root.render(<SignInLoadingScreen />);
      await flush();
    });
    const steps: { change: () => void; event: [EventTarget, string]; expected: string }[] = [
      { change: () => (focused = false), event: [window, "blur"], expected: "paused" },
      { change: () => (focused = true), event: [window, "focus"], expected: "running" },
      { change: () => (visibility = "hidden"), event: [document, "visibilitychange"], expected: "paused" },
      { change: () => (focused = false), event: [window, "blur"], expected: "paused" },
      { change: () => (visibility = "visible"), event: [document, "visibilitychange"], expected: "paused" },
      { change: () => (focused = true), event: [window, "focus"], expected: "running" },
    ];
    expect(motion()).toBe("running");
    for (const { change, event, expected } of steps) {
      act(() => {
        change();
        event[0].dispatchEvent(new Event(event[1]));
      });
      expect(motion()).toBe(expected);
    }
  });

  it("starts paused in a window that is not focused", async () => {
    focused = false;
    await act(async () => {
      root.render(<SignInLoadingScreen />);
      await flush();
    });
    expect(motion()).toBe("paused");
  });
});

describe("sign-in stylesheet", () => {
  const css = readFileSync(fileURLToPath(new NodeUrl("./signInFrame.css", import.meta.url)), "utf8");

  it("pauses or bounds every endless animation", () => {
    const looping = [...css.matchAll(/\.([\w-]+)\s*\{[^}]*animation:[^;}]*\binfinite\b/g)].map((m) => m[1]);
    expect(looping.length).toBeGreaterThan(0);
    for (const name of looping) {
      const paused = new RegExp(`\\[data-motion="paused"\\] \\.${name}\\b[^{]*\\{[^}]*animation-play-state:\\s*paused`);
      const pausedInList = new RegExp(`\\[data-motion="paused"\\] \\.${name}\\s*[,{]`);
      expect(paused.test(css) || pausedInList.test(css), `${name} keeps running in a background window`).toBe(true);
    }
  });

  it("keeps the backdrop's decoration still", () => {
    expect(css).toMatch(/\.ov-backdrop \.ov-dot\s*\{[^}]*animation:\s*none\s*;/);
  });

  it("draws no full-window layer through a filter recomputed on every frame", () => {
    // Blurs of the page's size, and any backdrop filter, are recomputed on each composited frame.
    const blurs = [...css.matchAll(/(?<!-)filter:\s*blur\((\d+)px\)/g)].map((m) => Number(m[1]));
    expect(blurs.every((px) => px <= 10), `blurs of ${blurs.join(", ")} px`).toBe(true);
    expect(css).not.toMatch(/backdrop-filter:\s*(?!none)/);
  });
});

describe("sign-in screen messages from the core", () => {
  let host: HTMLDivElement;
  let root: Root;
  let auth: TestAuthStore;

  beforeEach(() => {
    installMock();
    auth = new TestAuthStore();
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
  });

  const render = async (state: Partial<AuthStoreState>) => {
    auth.set({ initialized: true, ...state });
    await act(async () => {
      root.render(
        <AuthStoreProvider store={auth}>
          <SignInScreen />
        </AuthStoreProvider>,
      );
      await flush();
    });
  };

  it("shows why a sign-in will not outlast the run, beside the sign-in button", async () => {
    const notice = "No keyring is available: nothing provides the Secret Service on this desktop session.";
    await render({ status: "unauthenticated", error: notice });
    const shown = host.querySelector('[data-testid="sign-in-notice"]');
    expect(shown?.textContent).toContain(notice);
    expect(host.querySelector('[role="alert"]')).toBeNull();
    expect(host.textContent).toContain("Sign in with Browser");
  });

  it("shows the core's reason when the account storage could not be opened", async () => {
    const error = "Failed to initialize authentication: Failed to create storage: StorageError: Permission denied";
    await render({ status: "error", error });
    expect(host.querySelector('[role="alert"]')?.textContent).toContain(error);
    expect(host.querySelector('[data-testid="sign-in-notice"]')).toBeNull();
  });

  it("shows neither while signed out without a message", async () => {
    await render({ status: "unauthenticated", error: null });
    expect(host.querySelector('[role="alert"]')).toBeNull();
    expect(host.querySelector('[data-testid="sign-in-notice"]')).toBeNull();
  });
});
