// The web faces the dashboard's first screens draw with (the sign-in screen's text, buttons, headline
// and captions). Asked for as soon as the page's script runs, they are fetched and decoded while the
// page waits for the core's first answers, instead of inside the first screen's first frame.
export const FIRST_SCREEN_FACES = [
  '400 1em "Plus Jakarta Sans"',
  '600 1em "Plus Jakarta Sans"',
  '800 1em "Plus Jakarta Sans"',
  '400 1em "JetBrains Mono"',
] as const;

export function loadFirstScreenFonts(fonts: Pick<FontFaceSet, "load"> | undefined = document.fonts): void {
  if (!fonts) return;
  // A face that cannot be had leaves the text in the fallback, as without this.
  for (const face of FIRST_SCREEN_FACES) fonts.load(face).catch(() => undefined);
}
