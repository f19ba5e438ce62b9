// The stylesheet's universal rules without ::before and ::after: the reset's `*, ::before, ::after`
// and the fallback of Tailwind's custom properties (`*, ::before, ::after, ::backdrop`).
//
// A rule that can match an element's ::before or ::after makes WebKit resolve a style for both
// pseudo-elements of every element on each style recalculation, and a universal rule matches them
// everywhere: opening a dialog over the History list spent three to four times as long on styles as
// it needed. Nothing here needs the reset on its pseudo-elements: the few that are drawn (the pill's
// action rings, the account initials) are sized by their insets or by their text, not by box-sizing,
// and have no margin, padding or border of the reset's to lose.

const UNIVERSAL = new Set(["*", "::backdrop", "::file-selector-button"]);
const PSEUDO = new Set([":before", ":after", "::before", "::after"]);

/** `css` with ::before and ::after taken out of every selector list that holds only `*` and pseudo-elements. */
export function dropUniversalPseudo(css: string): string {
  return css.replace(/(^|[{}])(\s*)([^{}@;]+?)(\s*)\{/g, (whole, open: string, lead: string, list: string, trail: string) => {
    const selectors = list.split(",").map((s) => s.trim());
    const universal = selectors.includes("*") && selectors.every((s) => UNIVERSAL.has(s) || PSEUDO.has(s));
    if (!universal || !selectors.some((s) => PSEUDO.has(s))) return whole;
    return `${open}${lead}${selectors.filter((s) => !PSEUDO.has(s)).join(",")}${trail}{`;
  });
}
