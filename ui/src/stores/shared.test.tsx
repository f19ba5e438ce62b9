import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { notificationStore } from "./notificationStore";
import { ThemeProvider, initialTheme, useTheme } from "@/theme/ThemeProvider";
import { installMock, flush } from "@/test/setup";
import { CHUNK_RELOAD_KEY, importWithRetry } from "@/app/lazyWithRetry";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("notificationStore", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    notificationStore.setState({ notifications: [] });
  });
  afterEach(() => vi.useRealTimers());

  it("keeps the newest 50, gives distinct ids in one millisecond, and honours durations", () => {
    const add = notificationStore.getState().addNotification;
    const ids = Array.from({ length: 51 }, (_, i) => add("info", `n${i}`, i === 50 ? 0 : 4000));
    const list = notificationStore.getState().notifications;
    expect(list).toHaveLength(50);
    expect(list[0].message).toBe("n1");
    expect(new Set(ids).size).toBe(51);
    vi.advanceTimersByTime(4000);
    expect(notificationStore.getState().notifications.map((n) => n.message)).toEqual(["n50"]);
    notificationStore.getState().removeNotification("absent");
    expect(notificationStore.getState().notifications).toHaveLength(1);
  });
});

describe("themes", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ["dracula", "black"],
    ["paper", "light"],
    ["light", "light"],
    ["mystery", "black"],
  ])("stored %s starts as %s, and the stored value is kept", (stored, theme) => {
    localStorage.setItem("zandrel-theme", stored);
    expect(initialTheme("zandrel-theme", "black")).toBe(theme);
    expect(localStorage.getItem("zandrel-theme")).toBe(stored);
  });

  it("a theme picked in one window reaches the other through theme-changed", async () => {
    const dashboard = installMock({ label: "dashboard" });
    let pick: (id: "black" | "light") => void = () => {};
    function Picker() {
      pick = useTheme().setTheme;
      return null;
    }
    const host = document.createElement("div");
    const root = createRoot(host);
    await act(async () => {
      root.render(
        <ThemeProvider>
          <Picker />
        </ThemeProvider>,
      );
      await flush();
    });
    expect(document.documentElement.dataset.theme).toBe("black");
    expect(document.documentElement.classList.contains("dark")).toBe(true);

    await act(async () => pick("light"));
    expect(dashboard.emitted).toEqual([{ event: "theme-changed", payload: "light" }]);
    expect(document.documentElement.classList.contains("light")).toBe(true);
    expect(document.documentElement.style.getPropertyValue("--primary")).toBe("222 47% 11%");

    // The other window's event: stored and adopted.
    localStorage.setItem("zandrel-theme", "light");
    await act(async () => dashboard.fire("theme-changed", "black"));
    expect(localStorage.getItem("zandrel-theme")).toBe("black");
    expect(document.documentElement.dataset.theme).toBe("black");
    await act(async () => dashboard.fire("theme-changed", "neon"));
    expect(document.documentElement.dataset.theme).toBe("black");
    act(() => root.unmount());
  });
});

describe("view chunks", () => {
  const chunkError = () => new TypeError("Failed to fetch dynamically imported module: /assets/App.js");
  beforeEach(() => sessionStorage.clear());

  it("retries once after 400 ms, then reloads once per tab, then gives up", async () => {
    const wait = vi.fn(async () => {});
    const reload = vi.fn();
    let calls = 0;
    const flaky = async () => {
      calls += 1;
      if (calls === 1) throw chunkError();
      return "module";
    };
    sessionStorage.setItem(CHUNK_RELOAD_KEY, "1");
    expect(await importWithRetry(flaky, { wait, reload })).toBe("module");
    expect(wait).toHaveBeenCalledWith(400);
    expect(sessionStorage.getItem(CHUNK_RELOAD_KEY)).toBeNull();

    const broken = async () => {
      throw chunkError();
    };
    void importWithRetry(broken, { wait, reload });
    await flush(10);
    expect(reload).toHaveBeenCalledTimes(1);
    expect(sessionStorage.getItem(CHUNK_RELOAD_KEY)).toBe("1");
    await expect(importWithRetry(broken, { wait, reload })).rejects.toThrow("Failed to fetch dynamically imported module");
    expect(reload).toHaveBeenCalledTimes(1);

    await expect(importWithRetry(async () => Promise.reject(new Error("syntax")), { wait, reload })).rejects.toThrow("syntax");
  });
});
