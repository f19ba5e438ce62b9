// Whether the dashboard's toasts leave every control of the page in view: each control's visible part
// (its box cut by the window and by every element that clips it) is held against each toast's box.
// Controls out of reach (under a modal layer, or inert) do not count.

/**
 * Each control a toast lies over: its name, the boxes, and whether a click in the middle of the part
 * under the toast (away from the toast's own button) still reaches it.
 */
export function controlsUnderToasts(page) {
  return page.evaluate(() => {
    const CONTROLS =
      "button, a[href], input, select, textarea, [role=button], [role=switch], [role=radio], [role=checkbox], [role=tab], [role=slider], [contenteditable=true]";
    const cut = (a, b) => ({ left: Math.max(a.left, b.left), top: Math.max(a.top, b.top), right: Math.min(a.right, b.right), bottom: Math.min(a.bottom, b.bottom) });
    const empty = (r) => r.right - r.left < 1 || r.bottom - r.top < 1;
    const box = (r) => `${Math.round(r.left)},${Math.round(r.top)}–${Math.round(r.right)},${Math.round(r.bottom)}`;
    const toasts = [...document.querySelectorAll("[data-testid=toast]")];
    const found = [];
    for (const control of document.querySelectorAll(CONTROLS)) {
      if (control.closest("[role=status]") || control.closest("[inert], [aria-hidden=true]")) continue;
      let seen = cut(control.getBoundingClientRect(), { left: 0, top: 0, right: innerWidth, bottom: innerHeight });
      for (let up = control.parentElement; up && !empty(seen); up = up.parentElement) {
        const style = getComputedStyle(up);
        if (style.overflowX !== "visible" || style.overflowY !== "visible") seen = cut(seen, up.getBoundingClientRect());
        if (style.position === "fixed") break;
      }
      if (empty(seen) || getComputedStyle(control).visibility === "hidden") continue;
      for (const toast of toasts) {
        const t = toast.getBoundingClientRect();
        const under = cut(seen, t);
        if (empty(under)) continue;
        const own = toast.querySelector("button").getBoundingClientRect();
        const right = Math.min(under.right, own.left - 1);
        const hit = right > under.left ? document.elementFromPoint((under.left + right) / 2, (under.top + under.bottom) / 2) : control;
        const name = control.getAttribute("aria-label") ?? control.textContent.trim().replace(/\s+/g, " ").slice(0, 40);
        found.push({ name, control: box(seen), toast: box(t), reached: Boolean(hit && control.contains(hit)) });
      }
    }
    return found;
  });
}

/** One line for each control a toast lies over, with both boxes. */
export async function toastsOverControls(page) {
  return (await controlsUnderToasts(page)).map((c) => `"${c.name}" (${c.control}) under a toast (${c.toast})`);
}
