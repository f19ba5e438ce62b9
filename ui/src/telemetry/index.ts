// Telemetry helpers used by every view. They feed the page's crash-report client, which
// relays everything to the native reporter; none of them ever throws. The client itself
// loads once the first screen has painted (see crashReports.ts): until it is attached, calls
// wait in a short queue and are replayed in order.
import type { Scope } from "@sentry/react";

export type TelemetryLevel = "fatal" | "error" | "warning" | "log" | "info" | "debug";

export interface ScopeOptions {
  category?: string;
  tags?: Record<string, string | number | boolean | null | undefined>;
  extras?: Record<string, unknown>;
  level?: TelemetryLevel;
}

export type WindowKind = "dashboard" | "main" | "unknown";

/** The part of the crash-report client the helpers use. */
export interface CrashClient {
  withScope(callback: (scope: Scope) => void): void;
  addBreadcrumb(breadcrumb: { category: string; message: string; data?: Record<string, unknown>; level: TelemetryLevel; timestamp: number }): void;
  setTag(key: string, value: string): void;
}

// Reports and the rest (breadcrumbs, tags) count apart, so no run of breadcrumbs before the client
// is there can push an error out of the queue.
const MAX_PENDING = 100;
let client: CrashClient | null = null;
const pending: ((c: CrashClient) => void)[] = [];
let pendingReports = 0;
let lastId: string | undefined;

function run(fn: (c: CrashClient) => void, report = false): void {
  if (client) {
    try {
      fn(client);
    } catch {
      // telemetry never breaks a caller
    }
  } else if ((report ? pendingReports : pending.length - pendingReports) < MAX_PENDING) {
    pending.push(fn);
    if (report) pendingReports += 1;
  }
}

/** Hands the loaded client to the helpers and replays what waited for it. */
export function attachCrashClient(c: CrashClient): void {
  client = c;
  pendingReports = 0;
  for (const fn of pending.splice(0)) {
    try {
      fn(c);
    } catch {
      // ignored
    }
  }
}

/** Tests: forget the client and the queue. */
export function detachCrashClient(): void {
  client = null;
  pending.length = 0;
  pendingReports = 0;
}

function newEventId(): string {
  try {
    return crypto.randomUUID().replace(/-/g, "");
  } catch {
    let id = "";
    for (let i = 0; i < 32; i += 1) id += Math.floor(Math.random() * 16).toString(16);
    return id;
  }
}

export function applyScopeOptions(scope: Scope, options: ScopeOptions = {}): void {
  if (options.category) scope.setTag("error.category", options.category);
  for (const [key, value] of Object.entries(options.tags ?? {})) {
    if (value !== undefined && value !== null) scope.setTag(key, String(value));
  }
  for (const [key, value] of Object.entries(options.extras ?? {})) scope.setExtra(key, value);
  if (options.level) scope.setLevel(options.level);
}

/** Captures an error; the event id is chosen here so callers get it before the client loads. */
export function reportError(error: unknown, options: ScopeOptions = {}): string | undefined {
  try {
    const id = newEventId();
    run((c) =>
      c.withScope((scope) => {
        applyScopeOptions(scope, options);
        scope.captureException(error, { event_id: id });
      }),
      true,
    );
    lastId = id;
    return id;
  } catch {
    return undefined;
  }
}

export function reportMessage(message: string, options: ScopeOptions = {}): string | undefined {
  try {
    const id = newEventId();
    run((c) =>
      c.withScope((scope) => {
        applyScopeOptions(scope, options);
        scope.captureMessage(message, options.level ?? "info", { event_id: id });
      }),
      true,
    );
    lastId = id;
    return id;
  } catch {
    return undefined;
  }
}

export function recordBreadcrumb(
  category: string,
  message: string,
  data?: Record<string, unknown>,
  level: TelemetryLevel = "info",
): void {
  const timestamp = Date.now() / 1000;
  run((c) => c.addBreadcrumb({ category, message, data, level, timestamp }));
}

export function setTelemetryTag(key: string, value: string): void {
  run((c) => c.setTag(key, value));
}

export function lastReportId(): string | undefined {
  return lastId;
}

/** Which window this page runs in, from the shell's metadata or, failing that, the URL. */
export function detectWindowKind(readLabel: () => string | null): WindowKind {
  try {
    const label = readLabel();
    if (label) return label === "dashboard" ? "dashboard" : "main";
    const href = window.location.href;
    return href.includes("dashboard") || href.includes("Dashboard") ? "dashboard" : "main";
  } catch {
    return "unknown";
  }
}
