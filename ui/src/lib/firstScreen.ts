// The mark of a window's first real screen: the sign-in screen, Home with its figures, the pill at
// rest. The shell's paint probe logs the first frame that shows a marked element (the start figures),
// and work that can wait waits for that frame (afterFirstScreen).

const MARK = "data-first-screen";

/** The attribute to spread on the root of a first screen, once it shows its content. */
export function firstScreen(shown: boolean): { "data-first-screen"?: "" } {
  return shown ? { [MARK]: "" } : {};
}

/**
 * Resolves once the page's first screen is on the screen: a marked element is in the document and two
 * animation frames have passed. At the latest after `boundMs`: a hidden window runs no animation frames,
 * and a page that shows something else first (an error, onboarding) marks nothing.
 */
export function afterFirstScreen(boundMs = 3000): Promise<void> {
  return new Promise((resolve) => {
    let observer: MutationObserver | null = null;
    const finish = () => {
      observer?.disconnect();
      clearTimeout(timer);
      resolve();
    };
    const timer = setTimeout(finish, boundMs);
    const marked = () => document.querySelector(`[${MARK}]`) !== null;
    const shown = () => {
      observer?.disconnect();
      requestAnimationFrame(() => requestAnimationFrame(finish));
    };
    if (marked()) return shown();
    observer = new MutationObserver(() => {
      if (marked()) shown();
    });
    observer.observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: [MARK] });
  });
}
