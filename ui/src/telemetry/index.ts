// Telemetry helpers used by every view. They feed the page's crash-report client, which
// relays everything to the native reporter; none of them ever throws.
import * as Sentry from "@sentry/react";

export type TelemetryLevel = "fatal" | "error" | "warning" | "log" | "info" | "debug";

export interface ScopeOptions {
  category?: string;
  tags?: Record<string, string | number | boolean | null | undefined>;
  extras?: Record<string, unknown>;
  level?: TelemetryLevel;
}

export type WindowKind = "dashboard" | "main" | "unknown";

let lastId: string | undefined;

export function applyScopeOptions(scope: Sentry.Scope, options: ScopeOptions = {}): void {
  if (options.category) scope.setTag("error.category", options.category);
  for (const [key, value] of Object.entries(options.tags ?? {})) {
    if (value !== undefined && value !== null) scope.setTag(key, String(value));
  }
  for (const [key, value] of Object.entries(options.extras ?? {})) scope.setExtra(key, value);
  if (options.level) scope.setLevel(options.level);
}

export function reportError(error: unknown, options: ScopeOptions = {}): string | undefined {
  try {
    let id: string | undefined;
    Sentry.withScope((scope) => {
      applyScopeOptions(scope, options);
      id = Sentry.captureException(error);
    });
    if (id) lastId = id;
    return id;
  } catch {
    return undefined;
  }
}

export function reportMessage(message: string, options: ScopeOptions = {}): string | undefined {
  try {
    let id: string | undefined;
    Sentry.withScope((scope) => {
      applyScopeOptions(scope, options);
      id = Sentry.captureMessage(message, options.level ?? "info");
    });
    if (id) lastId = id;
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
  try {
    Sentry.addBreadcrumb({ category, message, data, level, timestamp: Date.now() / 1000 });
  } catch {
    // telemetry never breaks a caller
  }
}

export function setTelemetryTag(key: string, value: string): void {
  try {
    Sentry.setTag(key, value);
  } catch {
    // ignored
  }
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
