// Bundled into an init script for the end-to-end tests: installs the mock bridge before the
// page's own scripts run, configured by the scenario the test put on `window`.
import { MockBridge, defaultAnswers, signedInState, signedOutState } from "../src/platform/mock";
import type { AuthState } from "../src/platform/types";
import type { CommandName } from "../src/platform/commands";
import { CARD_HEIGHT, CARD_WIDTH, drawCard, type TextBox } from "../src/dashboard/stats/renderCard";
import { levelFor, type CardFigures } from "../src/dashboard/stats/statsFigures";

interface Scenario {
  label?: string;
  userAgent?: string;
  signedIn?: boolean;
  modelDownloaded?: boolean;
  updateRequired?: { minVersion: string | null } | null;
  /** Leaves the first-run overlay of the dashboard closed unless false. */
  onboardingComplete?: boolean;
  /** Theme id stored before the page starts ("black" or "light"). */
  theme?: string;
  /** Fixed answers and failures of commands, and answers of shell operations, from the start. */
  answers?: Record<string, unknown>;
  failures?: Record<string, string>;
  shellAnswers?: Record<string, unknown>;
  /** Timers of exactly this delay never fire: keeps a timed screen (the welcome screen) up for a look. */
  heldTimerMs?: number;
  /** Commands held back from the start, settled by the test through `window.__heldFromStart`. */
  held?: string[];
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
if (scenario.heldTimerMs !== undefined) {
  const realSetTimeout = window.setTimeout.bind(window);
  window.setTimeout = ((handler: TimerHandler, delay?: number, ...rest: unknown[]) =>
    delay === scenario.heldTimerMs ? realSetTimeout(() => undefined, 0) : realSetTimeout(handler, delay, ...rest)) as typeof window.setTimeout;
}
const held: Record<string, unknown> = {};
for (const command of scenario.held ?? []) held[command] = mock.hold(command as CommandName);
(window as unknown as { __heldFromStart: unknown }).__heldFromStart = held;
for (const [operation, value] of Object.entries(scenario.shellAnswers ?? {})) mock.onShell(operation, () => value);
if (scenario.theme) {
  try {
    localStorage.setItem("zandrel-theme", scenario.theme);
  } catch {
    // storage unavailable
  }
}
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

/** Draws the share card for the given figures on a fresh canvas; answers where every text landed. */
(window as unknown as { __e2eCardBoxes: unknown }).__e2eCardBoxes = (figures: Omit<CardFigures, "level">, domain: string) => {
  const canvas = document.createElement("canvas");
  canvas.width = CARD_WIDTH;
  canvas.height = CARD_HEIGHT;
  const boxes: TextBox[] = [];
  drawCard(canvas.getContext("2d")!, { ...figures, level: levelFor(figures.totalWords) }, domain, boxes);
  return { boxes, png: canvas.toDataURL("image/png") };
};
