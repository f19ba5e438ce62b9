import { describe, expect, it } from "vitest";
import { dropUniversalPseudo } from "./universalPseudo";

describe("dropUniversalPseudo", () => {
  it.each([
    ["the minified reset", "*,:after,:before{box-sizing:border-box}", "*{box-sizing:border-box}"],
    ["the fallback in its layer and query", "@layer properties{@supports (x:y){*,:before,:after,::backdrop{--a:0}}}",
      "@layer properties{@supports (x:y){*,::backdrop{--a:0}}}"],
    ["an unminified rule", "a{}\n*, ::after, ::before {\n  margin: 0;\n}", "a{}\n* {\n  margin: 0;\n}"],
  ])("takes the pseudo-elements out of %s", (_, css, expected) => {
    expect(dropUniversalPseudo(css)).toBe(expected);
  });

  it.each([
    ["a pseudo-element of a class", ".widget-action-btn:before{content:\"\"}"],
    ["a list with a named element", "*,:before,p{margin:0}"],
    ["a universal rule without pseudo-elements", "*{border-color:red}"],
    ["a selector inside :is()", ":is(*,:before){margin:0}"],
    ["a declaration block", "a{content:\"*,:before{\"}"],
  ])("leaves %s alone", (_, css) => {
    expect(dropUniversalPseudo(css)).toBe(css);
  });
});
