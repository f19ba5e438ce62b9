// Bundled into an init script for the end-to-end tests: installs the mock bridge before the
// page's own scripts run, configured by the scenario the test put on `window`.
import { MockBridge, signedInState, signedOutState } from "../src/platform/mock";
import type { AuthState } from "../src/platform/types";

interface Scenario {
  label?: string;
  userAgent?: string;
  signedIn?: boolean;
  modelDownloaded?: boolean;
  updateRequired?: { minVersion: string | null } | null;
}

declare global {
  interface Window {
    __E2E_SCENARIO__?: Scenario;
    __mock?: MockBridge;
    __e2e?: { signedIn: AuthState; signedOut: AuthState };
  }
}

const scenario: Scenario = window.__E2E_SCENARIO__ ?? {};
const mock = new MockBridge({
  label: scenario.label ?? "main",
  userAgent: scenario.userAgent,
  authState: scenario.signedIn === false ? signedOutState : signedInState,
});
if (scenario.modelDownloaded === false) mock.answer("any_model_downloaded", false);
if (scenario.updateRequired) {
  mock.answer("get_app_update_state", { required: true, minVersion: scenario.updateRequired.minVersion, currentVersion: "2.8.4" });
}
window.__ZANDREL_BRIDGE__ = mock;
window.__mock = mock;
window.__e2e = { signedIn: signedInState, signedOut: signedOutState };
