// Calls to the maker's API. The page never holds a token: every request goes through the
// core's `api_request` command, which adds the session. A 401 gets one refresh and one retry.
import { errorText, invoke, type ApiProxyResponse } from "@/platform";
import { recordBreadcrumb, reportMessage, type TelemetryLevel } from "@/telemetry";

export class ApiRequestError extends Error {
  readonly status: number;
  readonly code?: string;
  readonly details: unknown;
  constructor(message: string, status: number, code?: string, details?: unknown) {
    super(message);
    this.name = "ApiRequestError";
    this.status = status;
    this.code = code;
    this.details = details;
  }
}

export interface RequestOptions {
  method?: string;
  body?: string;
  skipAuth?: boolean;
}

const ENDPOINT_CLASSES: [string[], string][] = [
  [["/auth/desktop/refresh"], "auth.refresh"],
  [["/auth/desktop/callback"], "auth.callback"],
  [["/auth/desktop/exchange"], "auth.exchange"],
  [["/auth/desktop/login-init"], "auth.login_init"],
  [["/auth/desktop/login"], "auth.login"],
  [["/auth/me"], "auth.me"],
  [["/auth/logout"], "auth.logout"],
  [["/auth/"], "auth.other"],
  [["/transcription", "/transcribe"], "transcription.upload"],
];

export function classifyEndpoint(endpoint: string): string {
  for (const [fragments, name] of ENDPOINT_CLASSES) {
    if (fragments.some((f) => endpoint.includes(f))) return name;
  }
  return "other";
}

export function stripQuery(endpoint: string): string {
  const cut = endpoint.search(/[?#]/);
  return cut === -1 ? endpoint : endpoint.slice(0, cut);
}

export function getStringField(value: unknown, key: string): string | undefined {
  if (!value || typeof value !== "object") return undefined;
  const field = (value as Record<string, unknown>)[key];
  return typeof field === "string" && field.trim() !== "" ? field : undefined;
}

export function toApiError(status: number, body: unknown): ApiRequestError {
  let message = "API request failed";
  let code: string | undefined;
  if (typeof body === "string") {
    if (body.trim() !== "") message = body;
  } else if (body && typeof body === "object") {
    const rec = body as Record<string, unknown>;
    const msg = getStringField(rec, "message");
    if (msg) message = msg;
    else if (Array.isArray(rec.message) && rec.message.length > 0 && rec.message.every((m) => typeof m === "string")) {
      message = (rec.message as string[]).join(", ");
    } else {
      const detail = getStringField(rec, "detail");
      if (detail) message = detail;
    }
    if (typeof rec.code === "string") code = rec.code;
    else if (typeof rec.error === "string") code = rec.error;
  }
  return new ApiRequestError(message, status, code, body);
}

export function toTransportError(failure: unknown): ApiRequestError {
  if (failure instanceof ApiRequestError) return failure;
  if (failure instanceof Error) return new ApiRequestError(failure.message || "Network request failed", 0, undefined, failure);
  if (typeof failure === "string" && failure.trim() !== "") return new ApiRequestError(failure, 0, undefined, failure);
  if (failure === null || failure === undefined) return new ApiRequestError("Network request failed", 0, undefined, failure);
  const text =
    getStringField(failure, "message") ?? getStringField(failure, "detail") ?? getStringField(failure, "error") ?? String(failure);
  return new ApiRequestError(text, 0, undefined, failure);
}

export function parseRequestBody(body: unknown): unknown {
  if (body === undefined || body === null) return undefined;
  if (typeof body === "string") {
    try {
      return JSON.parse(body);
    } catch {
      return body;
    }
  }
  throw new ApiRequestError("Unsupported request body type", 0, undefined, { bodyType: Object.prototype.toString.call(body) });
}

/**
 * What the client needs of the signed-in session. The client sits below sign-in, so the app
 * connects the session when it starts (`connectApiSession`); until then requests go out
 * without a refresh and a 401 ends nothing.
 */
export interface ApiSession {
  hasRefreshToken: boolean;
  tokenExpiryMs: number | null;
  /** Resolves with whether a new token is in place. */
  refreshTokens(): Promise<boolean>;
  /** Ends the session after a refusal the client could not recover from. */
  handleAuthFailure(reason: string): Promise<void>;
}

const NO_SESSION: ApiSession = {
  hasRefreshToken: false,
  tokenExpiryMs: null,
  refreshTokens: async () => false,
  handleAuthFailure: async () => undefined,
};

let currentSession: () => ApiSession = () => NO_SESSION;

/** Gives the client the session it reads before each request and after a 401. */
export function connectApiSession(session: () => ApiSession): void {
  currentSession = session;
}

const PRE_REQUEST_REFRESH_MS = 15_000;
const SESSION_EXPIRED = "Session expired. Please sign in again.";

export const ApiClient = {
  async invokeProxy(endpoint: string, method: string, options: { body?: unknown; skipAuth?: boolean } = {}): Promise<ApiProxyResponse> {
    return invoke("api_request", {
      request: { method, endpoint, body: options.body ?? null, skipAuth: options.skipAuth ?? false },
    });
  },

  async request<T = unknown>(endpoint: string, options: RequestOptions = {}): Promise<T> {
    const skipAuth = options.skipAuth ?? false;
    // Checked before anything is sent: a body of the wrong type never reaches the core.
    const body = parseRequestBody(options.body);
    if (!skipAuth) {
      const s = currentSession();
      if (s.hasRefreshToken && s.tokenExpiryMs !== null && s.tokenExpiryMs - Date.now() < PRE_REQUEST_REFRESH_MS) {
        try {
          await s.refreshTokens();
        } catch (err) {
          console.error("Failed to refresh token before API request:", err);
        }
      }
    }
    const method = (options.method ?? "GET").toUpperCase();
    const endpointClass = classifyEndpoint(endpoint);
    const path = stripQuery(endpoint);
    const started = Date.now();
    try {
      let response = await ApiClient.invokeProxy(endpoint, method, { body, skipAuth });
      let handled = false;
      if (response.status === 401 && !skipAuth) {
        recordBreadcrumb("api.retry", `${method} ${path} -> 401, attempting token refresh`, { endpointClass }, "warning");
        const tags = { "http.endpoint": endpointClass, "http.method": method };
        try {
          const refreshed = await currentSession().refreshTokens();
          if (refreshed) {
            response = await ApiClient.invokeProxy(endpoint, method, { body, skipAuth });
            if (response.status === 401) {
              reportMessage("api.session_expired_after_refresh", { category: "auth", level: "warning", tags, extras: { endpoint: path } });
              await currentSession().handleAuthFailure(SESSION_EXPIRED);
              handled = true;
            }
          } else {
            reportMessage("api.refresh_returned_no_token", {
              category: "auth",
              level: "warning",
              tags,
              extras: { endpoint: path, refreshed: false },
            });
            await currentSession().handleAuthFailure(SESSION_EXPIRED);
            handled = true;
          }
        } catch (err) {
          console.error("Token refresh failed:", err);
          recordBreadcrumb(
            "auth",
            "Token refresh failed during 401 retry",
            { endpoint: path, endpointClass, method, source: "ApiClient.request.refresh_retry", error: errorText(err) },
            "warning",
          );
          await currentSession().handleAuthFailure(SESSION_EXPIRED);
          handled = true;
        }
      }
      const status = response.status;
      const durationMs = Math.max(0, Math.round(Date.now() - started));
      const level: TelemetryLevel = status >= 500 ? "error" : status >= 400 ? "warning" : "info";
      recordBreadcrumb("http", `${method} ${path} -> ${status}`, { method, endpoint: path, endpointClass, status, durationMs }, level);
      if (status < 200 || status > 299) {
        const error = toApiError(status, response.body);
        if (status === 401 && !skipAuth && !handled) await currentSession().handleAuthFailure(error.message);
        const tags: Record<string, string> = {
          "http.endpoint": endpointClass,
          "http.method": method,
          "http.status_class": status >= 500 ? "5xx" : "4xx",
        };
        if (error.code) tags["http.error_code"] = error.code;
        reportMessage(`api.${method}.${endpointClass} -> ${status}`, {
          category: "api",
          level: status >= 500 ? "error" : "warning",
          tags,
          extras: { endpoint: path, status, message: error.message },
        });
        throw error;
      }
      return response.body as T;
    } catch (err) {
      if (err instanceof ApiRequestError) throw err;
      recordBreadcrumb(
        "http",
        `${method} ${path} -> transport_error`,
        { method, endpoint: path, endpointClass, error: errorText(err) },
        "warning",
      );
      throw toTransportError(err);
    }
  },

  get<T = unknown>(endpoint: string, options: Omit<RequestOptions, "method" | "body"> = {}) {
    return ApiClient.request<T>(endpoint, { ...options, method: "GET" });
  },
  delete<T = unknown>(endpoint: string, options: Omit<RequestOptions, "method" | "body"> = {}) {
    return ApiClient.request<T>(endpoint, { ...options, method: "DELETE" });
  },
  post<T = unknown>(endpoint: string, data?: unknown, options: Omit<RequestOptions, "method" | "body"> = {}) {
    return ApiClient.request<T>(endpoint, { ...options, method: "POST", body: data === undefined ? undefined : JSON.stringify(data) });
  },
  put<T = unknown>(endpoint: string, data?: unknown, options: Omit<RequestOptions, "method" | "body"> = {}) {
    return ApiClient.request<T>(endpoint, { ...options, method: "PUT", body: data === undefined ? undefined : JSON.stringify(data) });
  },
};
