// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { FIRST_SCREEN_FACES, PILL_FIRST_SCREEN_FACES, loadFirstScreenFonts } from "./firstScreenFonts";

const read = (path: string) => readFileSync(fileURLToPath(new URL(path, import.meta.url)), "utf8");
const stylesheet = read("../index.css");
const pillStylesheet = read("../widget/widget.css");

describe("first screen fonts", () => {
  // A face the stylesheet does not declare would be asked for in vain, and the first frame would
  // decode the real one again.
  it("asks only for faces the stylesheet declares", () => {
    for (const face of [...FIRST_SCREEN_FACES, ...PILL_FIRST_SCREEN_FACES]) {
      const [, weight, family] = /^(\d+) 1em "(.+)"$/.exec(face)!;
      const kebab = family.toLowerCase().replace(/ /g, "-");
      expect(stylesheet, face).toContain(`@import "@fontsource/${kebab}/${weight}.css";`);
    }
  });

  // The pill at rest lays out its name and its hidden quick actions: a weight changed there and not
  // here leaves its first frame to wait for the face, and the window to be fitted again after it.
  it.each(["widget-pill-name", "widget-action-btn"])("asks for the weight .%s is drawn in", (name) => {
    const rule = new RegExp(`\\.${name}\\s*\\{[^}]*font-weight:\\s*(\\d+)`).exec(pillStylesheet);
    expect(rule).not.toBeNull();
    expect(PILL_FIRST_SCREEN_FACES).toContain(`${rule![1]} 1em "Plus Jakarta Sans"`);
  });

  it.each([
    ["the pill", "main", PILL_FIRST_SCREEN_FACES],
    ["the dashboard", "dashboard", FIRST_SCREEN_FACES],
    ["a window the shell does not name", undefined, FIRST_SCREEN_FACES],
  ])("%s asks for its own faces", (_, label, faces) => {
    const load = vi.fn().mockResolvedValue([]);
    loadFirstScreenFonts(label, { load });
    expect(load.mock.calls.map(([face]) => face)).toEqual([...faces]);
  });

  it("a face that fails to load is left to the fallback without an unhandled rejection", async () => {
    const load = vi.fn().mockRejectedValue(new Error("network"));
    loadFirstScreenFonts("dashboard", { load });
    expect(load).toHaveBeenCalledTimes(FIRST_SCREEN_FACES.length);
    await new Promise((r) => setTimeout(r, 0));
  });
});
