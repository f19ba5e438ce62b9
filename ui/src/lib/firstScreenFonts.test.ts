// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { FIRST_SCREEN_FACES, loadFirstScreenFonts } from "./firstScreenFonts";

const stylesheet = readFileSync(fileURLToPath(new URL("../index.css", import.meta.url)), "utf8");

describe("first screen fonts", () => {
  // A face the stylesheet does not declare would be asked for in vain, and the first frame would
  // decode the real one again.
  it("asks only for faces the stylesheet declares", () => {
    for (const face of FIRST_SCREEN_FACES) {
      const [, weight, family] = /^(\d+) 1em "(.+)"$/.exec(face)!;
      const kebab = family.toLowerCase().replace(/ /g, "-");
      expect(stylesheet, face).toContain(`@import "@fontsource/${kebab}/${weight}.css";`);
    }
  });

  it("a face that fails to load is left to the fallback without an unhandled rejection", async () => {
    const load = vi.fn().mockRejectedValue(new Error("network"));
    loadFirstScreenFonts({ load });
    expect(load).toHaveBeenCalledTimes(FIRST_SCREEN_FACES.length);
    await new Promise((r) => setTimeout(r, 0));
  });
});
