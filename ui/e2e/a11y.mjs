// Accessibility scan and screenshot helpers for the end-to-end cases: axe-core runs inside the
// page once every finite animation and transition has ended, and only serious or critical
// findings count; a walk with Tab checks that each control the keyboard reaches shows its focus.
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { join } from "node:path";
import { PNG } from "playwright-core/lib/utilsBundle";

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

/** Contrast ratio of two sRGB pixels (WCAG's relative luminance). */
function contrast(a, i, b, j) {
  const lum = (px, k) => {
    const c = [px[k], px[k + 1], px[k + 2]].map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  };
  const [x, y] = [lum(a, i), lum(b, j)];
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}

/** How far from a control's edge its ring is looked for: a little inside (an inset ring), and outside. */
const RING_INNER = 3;
const RING_OUTER = 5;

/**
 * The parts of each side of `box` along which the focused picture differs from the plain one by a
 * contrast of 3:1 or more, somewhere near the edge; the corners (rounded) are left out. Both pictures
 * cover `clip`.
 */
function ringedSides(plain, focused, clip, box) {
  const at = (png, x, y) => {
    const px = Math.round(x - clip.x);
    const py = Math.round(y - clip.y);
    if (px < 0 || py < 0 || px >= png.width || py >= png.height) return -1;
    return (py * png.width + px) * 4;
  };
  const changed = (x, y) => {
    const i = at(plain, x, y);
    return i >= 0 && contrast(plain.data, i, focused.data, i) >= 3;
  };
  const left = box.x, top = box.y, right = box.x + box.width - 1, bottom = box.y + box.height - 1;
  const sides = {
    top: (t, d) => [t, top - d],
    bottom: (t, d) => [t, bottom + d],
    left: (t, d) => [left - d, t],
    right: (t, d) => [right + d, t],
  };
  const out = {};
  for (const [name, point] of Object.entries(sides)) {
    const horizontal = name === "top" || name === "bottom";
    const [from, to] = horizontal ? [left, right] : [top, bottom];
    const corner = Math.min(12, (to - from) / 4);
    let ringed = 0, samples = 0;
    for (let t = from + corner; t <= to - corner; t += 1) {
      samples += 1;
      for (let d = -RING_INNER; d <= RING_OUTER; d++) {
        if (changed(...point(t, d))) {
          ringed += 1;
          break;
        }
      }
    }
    out[name] = samples ? ringed / samples : 1;
  }
  return out;
}

/** The focused control's name, place and whether it shows as :focus-visible; null when nothing (or `seen`) has the focus. */
async function focusedControl(page) {
  return page.evaluate(() => {
    const walk = window.__tabWalk;
    const el = document.activeElement;
    if (!el || el === document.body || walk.seen.has(el)) return null;
    walk.seen.add(el);
    walk.at = el;
    const r = el.getBoundingClientRect();
    const label = el.getAttribute("aria-label") ?? el.textContent.trim().replace(/\s+/g, " ").slice(0, 40);
    const name = `${el.localName}${el.getAttribute("role") ? `[role=${el.getAttribute("role")}]` : ""} "${label}"`;
    return { name, defaultAction: el.matches("[data-default-action]"), visible: el.matches(":focus-visible"), box: { x: r.x, y: r.y, width: r.width, height: r.height } };
  });
}

/** Whether the focused control at `box` shows a ring: the picture of it focused against the picture of it without the focus. */
async function ringFault(page, box) {
  const viewport = page.viewportSize();
  const x = Math.max(0, Math.floor(box.x - RING_OUTER - 1));
  const y = Math.max(0, Math.floor(box.y - RING_OUTER - 1));
  const clip = {
    x,
    y,
    width: Math.min(viewport.width, Math.ceil(box.x + box.width + RING_OUTER + 1)) - x,
    height: Math.min(viewport.height, Math.ceil(box.y + box.height + RING_OUTER + 1)) - y,
  };
  // Transitions (the ring's own, a hover's) are taken at their end.
  const focused = PNG.sync.read(await page.screenshot({ clip, animations: "disabled" }));
  await page.evaluate(() => document.activeElement.blur());
  const plain = PNG.sync.read(await page.screenshot({ clip, animations: "disabled" }));
  await page.evaluate(() => window.__tabWalk.at.focus({ preventScroll: true }));
  const short = Object.entries(ringedSides(plain, focused, clip, box)).filter(([, part]) => part < 0.9);
  return short.length ? `no focus ring along ${short.map(([side, part]) => `${side} (${Math.round(part * 100)} %)`).join(", ")}` : null;
}

/**
 * Checks that the keyboard's focus can be seen on the page: the default action the screen put the
 * focus on (Enter goes to it) shows a ring, and so does every control a walk with Tab reaches, once
 * round from there: it matches :focus-visible, and along each side the picture of it focused differs from the
 * picture of it unfocused by a contrast of 3:1 or more near its edge (a ring the page clips, or one in
 * the colour of the control or of what lies around it, does not). One line per fault.
 */
export async function tabWalk(page, view, limit = 120) {
  const findings = [];
  await page.evaluate(() => {
    window.__tabWalk = { seen: new WeakSet(), at: null, began: document.activeElement };
  });
  // A screen's default action (onboarding's Next) holds the focus as the screen opens, after a click.
  const first = await focusedControl(page);
  if (first?.defaultAction) {
    const fault = await ringFault(page, first.box);
    if (fault) findings.push(`[${view}] ${first.name}, focused as the screen shows: ${fault}`);
  }
  for (let step = 0; step < limit; step++) {
    await page.keyboard.press("Tab");
    const now = await focusedControl(page);
    if (now === null) break;
    if (!now.visible) {
      findings.push(`[${view}] ${now.name}: focused by Tab, but not :focus-visible`);
    } else if (now.box.width < 1 || now.box.height < 1) {
      findings.push(`[${view}] ${now.name}: the focus is on something not drawn`);
    } else {
      const fault = await ringFault(page, now.box);
      if (fault) findings.push(`[${view}] ${now.name}: ${fault}`);
    }
  }
  // The focus goes back where the walk found it (without a ring, as a script's focus after a blur).
  await page.evaluate(() => {
    document.activeElement?.blur();
    window.__tabWalk.began?.focus?.({ preventScroll: true });
    delete window.__tabWalk;
  });
  return findings;
}
