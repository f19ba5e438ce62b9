// The one module through which pages reach the native side: commands, events, the window,
// the opener, application information, the updater, the process and the crash relay.
import { getBridge, type Bridge, type Unlisten } from "./bridge";
import type { CommandArgs, CommandName, CommandResult } from "./commands";
import type { EventMap, EventName } from "./events";

export type { Bridge, Unlisten } from "./bridge";
export { getBridge, setBridge, hasNativeShell } from "./bridge";
export * from "./commands";
export type * from "./types";
export type { EventMap, EventName } from "./events";

// Commands whose arguments are all optional may be called without an argument object.
// eslint-disable-next-line @typescript-eslint/no-empty-object-type
type ArgsParam<K extends CommandName> = {} extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

/** The typed call of one command; controllers take it injected so that tests hand them a mock. */
export type Invoke = <K extends CommandName>(command: K, ...rest: ArgsParam<K>) => Promise<CommandResult<K>>;

/** The typed subscription to one event; injected into controllers like `Invoke`. */
export type Listen = <E extends EventName>(event: E, handler: (payload: EventMap[E]) => void) => Promise<Unlisten>;

/** The typed command call through a given bridge. */
export function invokeThrough(bridge: () => Bridge): Invoke {
  return (command, ...rest) => bridge().invoke(command, (rest[0] ?? {}) as Record<string, unknown>) as never;
}

/** The typed event subscription through a given bridge. */
export function listenThrough(bridge: () => Bridge): Listen {
  return (event, handler) => bridge().listen(event, handler as (payload: unknown) => void);
}

/**
 * Calls a command of the core. Resolves with its result; rejects with the core's error value
 * unchanged (a plain text for every command failure).
 */
export const invoke: Invoke = invokeThrough(getBridge);

/** Listens to an event delivered to this window; resolves with the function that stops listening. */
export const listen: Listen = listenThrough(getBridge);

/** Sends an event to every window, this one included. */
export function emit<E extends EventName>(event: E, payload: EventMap[E]): Promise<void> {
  return getBridge().emit(event, payload);
}

/** The text of a rejection: its message for an Error, else its text form, trimmed. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message.trim();
  if (typeof err === "string") return err.trim();
  if (err === null || err === undefined) return "";
  if (typeof err === "object" && typeof (err as { message?: unknown }).message === "string") {
    return ((err as { message: string }).message).trim();
  }
  try {
    return String(err).trim();
  } catch {
    return "";
  }
}

/** The window label from the shell's page metadata, without a round trip; null when not given. */
export function metadataWindowLabel(): string | null {
  return getBridge().windowLabel();
}

/** Whether the shell made this page again after the window's earlier page lost its web process. */
export function pageResumed(): boolean {
  return getBridge().resumed?.() ?? false;
}

export function userAgent(): string {
  const bridge = getBridge();
  if (bridge.userAgent) return bridge.userAgent();
  return typeof navigator === "undefined" ? "" : navigator.userAgent;
}

export function isWindowsUserAgent(): boolean {
  return userAgent().includes("Windows");
}

export function isMacUserAgent(): boolean {
  return /Mac/.test(userAgent());
}

export type PlatformKind = "windows" | "mac" | "linux";

/** Windows when the user agent names it; Mac when it names Mac and not Windows; Linux otherwise. */
export function platformKind(ua: string = userAgent()): PlatformKind {
  if (ua.includes("Windows")) return "windows";
  if (ua.includes("Mac")) return "mac";
  return "linux";
}

const shell = (operation: string, args?: Record<string, unknown>) => getBridge().shell(operation, args);

/** Operations on the calling window. */
export const currentWindow = {
  minimize: () => shell("window.minimize").then(() => undefined),
  toggleMaximize: () => shell("window.toggle_maximize").then(() => undefined),
  close: () => shell("window.close").then(() => undefined),
  hide: () => shell("window.hide").then(() => undefined),
  show: () => shell("window.show").then(() => undefined),
  setFocus: () => shell("window.set_focus").then(() => undefined),
  /** Starts a native move of the window; resolves when the drag has ended. */
  startDragging: () => shell("window.start_dragging").then(() => undefined),
  isMaximized: () => shell("window.is_maximized").then((v) => v === true),
  /** Calls back with true/false whenever the window gains or loses the focus. */
  onFocusChanged: (handler: (focused: boolean) => void) =>
    getBridge().listen("shell://focus-changed", (payload) => handler(payload === true)),
};

/** Opens a link or a mail address with the system's handler. */
export const opener = {
  openUrl: (url: string) => shell("opener.open_url", { url }).then(() => undefined),
};

export const appInfo = {
  name: () => shell("app.name") as Promise<string>,
  version: () => shell("app.version") as Promise<string>,
  bundleType: () => shell("app.bundle_type") as Promise<string | null>,
};

/**
 * Tells the shell whether the page's theme is dark or light. What the desktop toolkit draws for the
 * page itself, in its own theme (a select's open list, menus), then takes the same look.
 */
export const shellTheme = {
  set: (theme: "dark" | "light") => shell("app.set_theme", { theme }).then(() => undefined),
};

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

export interface UpdateProgress {
  event: "Started" | "Progress" | "Finished";
  contentLength?: number | null;
  chunkLength?: number;
}

export const updater = {
  /** Resolves with the available update, or null when this version is current. */
  check: (headers?: [string, string][]) =>
    shell("updater.check", headers ? { headers } : undefined) as Promise<UpdateInfo | null>,
  /** Downloads and installs the update found by the last check; progress arrives as events. */
  downloadAndInstall: (onProgress?: (progress: UpdateProgress) => void) => {
    let stop: Unlisten | null = null;
    const ready = onProgress
      ? getBridge()
          .listen("shell://updater-progress", (p) => onProgress(p as UpdateProgress))
          .then((u) => {
            stop = u;
          })
      : Promise.resolve();
    return ready
      .then(() => shell("updater.download_and_install"))
      .then(() => undefined)
      .finally(() => stop?.());
  },
};

export const processControl = {
  relaunch: () => shell("process.relaunch").then(() => undefined),
};

/** Forwards the page's crash reports to the native crash reporter, which alone sends them. */
export const crashRelay = {
  envelope: (envelope: string) => shell("crash.envelope", { envelope }).then(() => undefined),
  breadcrumb: (breadcrumb: Record<string, unknown>) => shell("crash.breadcrumb", { breadcrumb }).then(() => undefined),
};
