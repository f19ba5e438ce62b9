import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { notificationStore } from "./notificationStore";
import { ThemeProvider, initialTheme, useTheme } from "@/theme/ThemeProvider";
import { themeCatalogue, type ThemePalette } from "@/theme/themes";
import { installMock, flush } from "@/test/setup";
import { CHUNK_RELOAD_KEY, importWithRetry, lazyWithPreload } from "@/app/lazyWithRetry";
import { Suspense } from "react";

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

  it("a theme picked in one window reaches the other through theme-changed, and the shell hears of each", async () => {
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
    // The shell's own pieces (a select's open list) are told the theme's mode from the start.
    expect(dashboard.shellCallsOf("app.set_theme")).toEqual([{ theme: "dark" }]);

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
    // The shell hears of every change: this page's choice, the other window's event, the storage.
    await act(async () => window.dispatchEvent(new StorageEvent("storage", { key: "zandrel-theme", newValue: "light" })));
    const told = dashboard.shellCallsOf("app.set_theme").map((c) => c.theme);
    expect(told).toEqual(["dark", "light", "dark", "light"]);
    act(() => root.unmount());
  });
});

/** WCAG contrast ratio of two "h s% l%" colours. */
function contrast(a: string, b: string): number {
  const rgb = (hsl: string) => {
    const [h, s, l] = hsl.split(" ").map((v) => parseFloat(v));
    const k = (n: number) => (n + h / 30) % 12;
    const amp = (s / 100) * Math.min(l / 100, 1 - l / 100);
    return [0, 8, 4].map((n) => l / 100 - amp * Math.max(-1, Math.min(k(n) - 3, Math.min(9 - k(n), 1))));
  };
  const lum = (hsl: string) => {
    const [r, g, bl] = rgb(hsl).map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

describe("theme contrast", () => {
  // Text pairs that carry body-size text in the pages; each must reach WCAG AA (4.5:1).
  const pairs: [keyof ThemePalette, keyof ThemePalette][] = [
    ["foreground", "background"],
    ["mutedForeground", "background"],
    ["mutedForeground", "card"],
    ["mutedForeground", "muted"],
    ["mutedForeground", "secondary"],
    ["destructive", "background"],
    ["destructive", "card"],
    ["destructiveForeground", "destructive"],
    ["primaryForeground", "primary"],
    ["accentForeground", "accent"],
  ];
  it.each(themeCatalogue.flatMap((t) => pairs.map(([fg, bg]) => [t.id, fg, bg] as const)))("%s: %s on %s reaches 4.5:1", (id, fg, bg) => {
    const palette = themeCatalogue.find((t) => t.id === id)!.palette;
    expect(contrast(palette[fg], palette[bg])).toBeGreaterThanOrEqual(4.5);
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

  it("a view fetched ahead is drawn in the first frame, without its boundary's fallback", async () => {
    const { View, preload } = lazyWithPreload(async () => ({ default: () => <p>Home</p> }));
    await preload();
    const host = document.createElement("div");
    const root = createRoot(host);
    act(() => root.render(<Suspense fallback={<p>empty</p>}>{<View />}</Suspense>));
    expect(host.textContent).toBe("Home");
    act(() => root.unmount());

    // Not fetched ahead, it still comes, after the fallback.
    const later = lazyWithPreload(async () => ({ default: () => <p>Later</p> }));
    const second = createRoot(host);
    act(() => second.render(<Suspense fallback={<p>empty</p>}>{<later.View />}</Suspense>));
    expect(host.textContent).toBe("empty");
    await act(async () => {
      await flush(5);
    });
    expect(host.textContent).toBe("Later");
    act(() => second.unmount());
  });
});
