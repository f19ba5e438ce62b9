import { createElement, lazy, type ComponentType, type LazyExoticComponent } from "react";

export const CHUNK_RELOAD_KEY = "zr-chunk-load-reloaded";
const RETRY_DELAY_MS = 400;

const CHUNK_ERROR_PHRASES = [
  "importing a module script failed",
  "failed to fetch dynamically imported module",
  "error loading dynamically imported module",
];

export function isChunkLoadError(error: unknown): boolean {
  const text = (error instanceof Error ? error.message : String(error ?? "")).toLowerCase();
  return CHUNK_ERROR_PHRASES.some((p) => text.includes(p));
}

function clearKey(): void {
  try {
    sessionStorage.removeItem(CHUNK_RELOAD_KEY);
  } catch {
    // ignored
  }
}

export interface RetryEnv {
  wait(ms: number): Promise<void>;
  reload(): void;
}

const defaultEnv: RetryEnv = {
  wait: (ms) => new Promise((r) => setTimeout(r, ms)),
  reload: () => window.location.reload(),
};

/** Runs a view import with one retry, then one automatic page reload per tab. */
export async function importWithRetry<T>(load: () => Promise<T>, env: RetryEnv = defaultEnv): Promise<T> {
  try {
    const mod = await load();
    clearKey();
    return mod;
  } catch (first) {
    if (!isChunkLoadError(first)) throw first;
  }
  await env.wait(RETRY_DELAY_MS);
  try {
    const mod = await load();
    clearKey();
    return mod;
  } catch (second) {
    let spent = false;
    try {
      spent = sessionStorage.getItem(CHUNK_RELOAD_KEY) === "1";
    } catch {
      spent = true;
    }
    if (isChunkLoadError(second) && !spent) {
      try {
        sessionStorage.setItem(CHUNK_RELOAD_KEY, "1");
      } catch {
        // ignored
      }
      env.reload();
      return new Promise<T>(() => {});
    }
    throw second;
  }
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function lazyWithRetry<T extends ComponentType<any>>(load: () => Promise<{ default: T }>): LazyExoticComponent<T> {
  return lazy(() => importWithRetry(load));
}

/**
 * A lazily loaded view whose module can be fetched ahead (`preload`). Once the module is in, the view
 * renders at once: a plain lazy view suspends on its first render even when its module has arrived,
 * and its boundary's fallback is drawn for a frame (the empty page between the welcome screen and
 * Home).
 */
// eslint-disable-next-line @typescript-eslint/no-empty-object-type
export function lazyWithPreload<P extends object = {}>(
  load: () => Promise<{ default: ComponentType<P> }>,
): {
  View: ComponentType<P>;
  preload(): Promise<unknown>;
} {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<{ default: ComponentType<P> }> | null = null;
  const preload = () => {
    pending ??= importWithRetry(load).then((m) => {
      loaded = m.default;
      return m;
    });
    return pending;
  };
  const Lazy = lazy(preload) as ComponentType<P>;
  const View = (props: P) => createElement(loaded ?? Lazy, props);
  return { View, preload };
}
