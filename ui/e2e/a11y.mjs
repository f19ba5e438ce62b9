// Accessibility scan and screenshot helpers for the end-to-end cases: axe-core runs inside the
// page once every finite animation and transition has ended, and only serious or critical
// findings count.
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { join } from "node:path";

const require = createRequire(import.meta.url);
let axeSource = null;

async function loadAxe(page) {
  axeSource ??= await readFile(require.resolve("axe-core/axe.min.js"), "utf8");
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.addScriptTag({ content: axeSource });
}

/** Waits until no finite animation or transition is running (spinners and pulses run forever). */
export async function settle(page) {
  await page.waitForFunction(
    () =>
      document.fonts.status === "loaded" &&
      document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getComputedTiming().endTime === Infinity),
    null,
    { timeout: 5000 },
  );
}

/** Serious and critical axe findings on the page as it is now, one line each. */
export async function scan(page, view) {
  await settle(page);
  await loadAxe(page);
  const results = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => ({
        id: v.id,
        impact: v.impact,
        nodes: v.nodes.map((n) => `${n.target.join(" ")} — ${n.failureSummary?.split("\n").slice(1).join(" ").trim()}`),
      }));
  });
  return results.flatMap((v) => v.nodes.map((n) => `[${view}] ${v.id} (${v.impact}): ${n}`));
}

/** Screenshot of the page as it is now, after its animations ended. */
export async function snapshot(env, page, name) {
  await settle(page);
  await page.screenshot({ path: join(env.shots, `${name}.png`) });
}
