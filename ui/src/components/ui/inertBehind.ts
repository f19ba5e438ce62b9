// The page under a full-window overlay is out of reach of the keyboard as it is of the pointer.
import { useLayoutEffect, type RefObject } from "react";

/** The window's own title bar (WindowTitleBar): it stays usable over every screen, so the window can be moved and closed. */
const TITLE_BAR = "[data-title-bar]";
/** The host of the dialogs and menus (layers.ts): each of them is modal and keeps the focus itself. */
const LAYERS = "#layers";

function makeInert(el: Element, made: Element[]): void {
  if (el.matches(TITLE_BAR) || el.matches(LAYERS)) return;
  if (el.querySelector(TITLE_BAR)) {
    for (const child of el.children) makeInert(child, made);
    return;
  }
  if (el.hasAttribute("inert")) return;
  el.setAttribute("inert", "");
  made.push(el);
}

/** Makes inert what lies beside `overlay` and beside each of its ancestors. */
function coverBehind(overlay: Element, made: Element[]): void {
  for (let node: Element = overlay; node.parentElement && node !== document.body; node = node.parentElement) {
    for (const sibling of node.parentElement.children) if (sibling !== node) makeInert(sibling, made);
  }
}

/**
 * While `active`, makes everything the overlay at `ref` covers inert: the whole document but the
 * overlay, the window's title bar and the layers above the page, also what the page draws under it
 * later (the pages after the welcome screen, under the update overlay). An opaque overlay hides the
 * page, but Tab still went through every control under it (the sidebar, a row's Delete), unseen.
 */
export function useInertBehind(ref: RefObject<HTMLElement | null>, active = true): void {
  useLayoutEffect(() => {
    const overlay = ref.current;
    if (!active || !overlay) return;
    const made: Element[] = [];
    coverBehind(overlay, made);
    const observer = new MutationObserver(() => coverBehind(overlay, made));
    observer.observe(document.body, { childList: true, subtree: true });
    return () => {
      observer.disconnect();
      made.forEach((el) => el.removeAttribute("inert"));
    };
  }, [ref, active]);
}
