// The mark of a window's first real screen: the sign-in screen, Home with its figures, the pill at
// rest. The shell's paint probe logs the first frame that shows a marked element (the start figures).

/** The attribute to spread on the root of a first screen, once it shows its content. */
export function firstScreen(shown: boolean): { "data-first-screen"?: "" } {
  return shown ? { "data-first-screen": "" } : {};
}
