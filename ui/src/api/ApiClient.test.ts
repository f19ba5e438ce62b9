import { beforeEach, describe, expect, it } from "vitest";
import { installMock } from "@/test/setup";
import { signedInState } from "@/platform/mock";
import { AuthStore } from "@/auth/authStore";
import { connectServices } from "@/app/services";
import { ApiClient, ApiRequestError, classifyEndpoint, toApiError } from "./ApiClient";
import { resolveAuthProtocol, resolveServiceUrls } from "./serviceUrls";

let auth: AuthStore;

// A fresh page: its sign-in store connected to the client as the page's composition root does.
beforeEach(() => {
  auth = new AuthStore();
  connectServices(auth);
});

describe("ApiClient", () => {
  it("rejects an object body without calling the command", async () => {
    const mock = installMock();
    const err = (await ApiClient.request("/me", { method: "post", body: {} as unknown as string }).catch((e: unknown) => e)) as ApiRequestError;
    expect(err).toBeInstanceOf(ApiRequestError);
    expect(err.message).toBe("Unsupported request body type");
    expect(err.details).toEqual({ bodyType: "[object Object]" });
    expect(mock.callsOf("api_request")).toEqual([]);
  });

  it("refreshes once on 401, retries, and ends the session when the retry is 401 again", async () => {
    const mock = installMock();
    auth.applyAuthState({ ...signedInState });
    mock.answer("api_request", { status: 401, body: { message: "expired" } });
    mock.answer("check_session", { ...signedInState, status: "unauthenticated", isAuthenticated: false, user: null });
    const err = (await ApiClient.get("/auth/me").catch((e: unknown) => e)) as ApiRequestError;
    expect(err.status).toBe(401);
    expect(mock.callsOf("refresh_tokens")).toHaveLength(1);
    expect(mock.callsOf("api_request")).toHaveLength(2);
    expect(auth.getState()).toMatchObject({ status: "session_expired", error: "Session expired. Please sign in again." });
  });

  it("sends JSON bodies upper-cased and passes text through", async () => {
    const mock = installMock();
    mock.answer("api_request", { status: 200, body: { ok: true } });
    expect(await ApiClient.post("/polish", { a: 1 })).toEqual({ ok: true });
    await ApiClient.request("/x", { method: "put", body: "not json", skipAuth: true });
    expect(mock.callsOf("api_request")).toEqual([
      { request: { method: "POST", endpoint: "/polish", body: { a: 1 }, skipAuth: false } },
      { request: { method: "PUT", endpoint: "/x", body: "not json", skipAuth: true } },
    ]);
  });

  it.each([
    [500, { message: "down" }, "down", undefined],
    [404, { message: ["a", "b"] }, "a, b", undefined],
    [400, { detail: "bad", code: "E1" }, "bad", "E1"],
    [400, { error: "E2" }, "API request failed", "E2"],
    [502, "  ", "API request failed", undefined],
    [502, "Bad gateway", "Bad gateway", undefined],
  ])("status %i with %j -> %s", (status, body, message, code) => {
    const e = toApiError(status, body);
    expect([e.message, e.code, e.status]).toEqual([message, code, status]);
  });

  it("classifies endpoints by their first matching fragment", () => {
    expect(classifyEndpoint("/auth/desktop/login-init?x")).toBe("auth.login_init");
    expect(classifyEndpoint("/v1/transcribe")).toBe("transcription.upload");
    expect(classifyEndpoint("/auth/session")).toBe("auth.other");
    expect(classifyEndpoint("/polish")).toBe("other");
  });
});

describe("service origins", () => {
  it("accepts only the production origin of each role in a production build", () => {
    expect(resolveServiceUrls({}, true).baseUrl).toBe("https://api.zandrel.app");
    expect(resolveServiceUrls({ VITE_WEB_URL: "https://zandrel.app///" }, true).webUrl).toBe("https://zandrel.app");
    expect(() => resolveServiceUrls({ VITE_API_URL: "http://api.zandrel.app" }, true)).toThrow(
      "VITE_API_URL is not an allowed production origin",
    );
    expect(() => resolveServiceUrls({ VITE_APP_URL: "https://evil.example" }, true)).toThrow(
      "VITE_APP_URL is not an allowed production origin",
    );
    expect(resolveServiceUrls({}, false).baseUrl).toBe("http://localhost:8080");
  });

  it("checks the callback scheme", () => {
    expect(resolveAuthProtocol(undefined)).toBe("zandrel");
    expect(() => resolveAuthProtocol("Zandrel")).toThrow("VITE_AUTH_PROTOCOL contains invalid characters");
  });
});
