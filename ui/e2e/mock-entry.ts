// Bundled into an init script for the end-to-end tests: installs the mock bridge before the
// page's own scripts run, configured by the scenario the test put on `window`.
import { MockBridge, defaultAnswers, signedInState, signedOutState } from "../src/platform/mock";
import type { AuthState } from "../src/platform/types";
import type { CommandName } from "../src/platform/commands";

interface Scenario {
  label?: string;
  userAgent?: string;
  signedIn?: boolean;
  modelDownloaded?: boolean;
  updateRequired?: { minVersion: string | null } | null;
  /** Leaves the first-run overlay of the dashboard closed unless false. */
  onboardingComplete?: boolean;
  /** Fixed answers and failures of commands, and answers of shell operations, from the start. */
  answers?: Record<string, unknown>;
  failures?: Record<string, string>;
  shellAnswers?: Record<string, unknown>;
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
for (const [command, value] of Object.entries(scenario.answers ?? {})) {
  mock.answer(command as CommandName, value as never);
}
for (const [command, error] of Object.entries(scenario.failures ?? {})) mock.fail(command as CommandName, error);
for (const [operation, value] of Object.entries(scenario.shellAnswers ?? {})) mock.onShell(operation, () => value);
if (scenario.onboardingComplete !== false) {
  try {
    localStorage.setItem("zandrel_onboarding_complete", "true");
  } catch {
    // storage unavailable
  }
}
window.__ZANDREL_BRIDGE__ = mock;
window.__mock = mock;
(window as unknown as { __e2eSettings: unknown }).__e2eSettings = (defaultAnswers(mock).get_settings as () => unknown)();
window.__e2e = { signedIn: signedInState, signedOut: signedOutState };
