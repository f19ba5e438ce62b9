// The web faces each window's first screen draws with. Asked for before that screen renders (the
// dashboard's as its script runs, the pill's once its page has loaded), they are fetched and decoded
// while the page waits for the core's first answers, instead of inside the first screen's first frame
// (which would wait for them, or draw the fallback and then the face).

/** The dashboard's: the sign-in screen's text, buttons, headline and captions. */
export const FIRST_SCREEN_FACES = [
  '400 1em "Plus Jakarta Sans"',
  '600 1em "Plus Jakarta Sans"',
  '800 1em "Plus Jakarta Sans"',
  '400 1em "JetBrains Mono"',
] as const;

/**
 * The pill's (its window is "main"): the name beside the logo, and the quick actions' labels, which
 * are laid out while hidden and so set the window's width the page fits it to.
 */
export const PILL_FIRST_SCREEN_FACES = ['500 1em "Plus Jakarta Sans"', '600 1em "Plus Jakarta Sans"'] as const;

/**
 * Asks for the faces of the first screen of the window `label` names (the dashboard's when unknown);
 * resolves once each has loaded or failed.
 */
export function loadFirstScreenFonts(label: string | undefined, fonts: Pick<FontFaceSet, "load"> | undefined = document.fonts): Promise<void> {
  if (!fonts) return Promise.resolve();
  const faces = label === "main" ? PILL_FIRST_SCREEN_FACES : FIRST_SCREEN_FACES;
  // A face that cannot be had leaves the text in the fallback, as without this.
  return Promise.all(faces.map((face) => fonts.load(face).catch(() => undefined))).then(() => undefined);
}
