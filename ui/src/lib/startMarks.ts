// Marks of the page's start on the page's own clock (performance.mark, "zandrel:" and the step). The
// start benchmark reads them back beside the navigation's and the first paint's timings, so the step a
// first screen waits for can be told from the others.

export function markStart(step: string): void {
  try {
    performance.mark(`zandrel:${step}`);
  } catch {
    // A page without the timing API starts as well without its marks.
  }
}
