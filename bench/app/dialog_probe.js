// A page-side probe for dialog_bench (--script bench/app/dialog_probe.js): where each of the bench's
// clicks spends its time in the dashboard's page, printed as notes at the end (tenths of a ms):
//   dispatch  the press's event waiting for the page      pdHandler  the press's handlers (the menu opens here)
//   muWait    the press handled to the release dispatched (a frame drawn in between shows here)
//   handler   the click's handlers, the dialog's rendering and its effects    layout  what they left to lay out
//   frame     the next animation frame to the task after it
// and, as lib-THEME, the document work the dialog library did meanwhile: the style and layout left by
// inserting the layers (portal), the scroll lock's style sheet (sheet), aria-hidden and the lock's
// attributes (attr), focus() calls, computed styles and rectangles read (each forced before it runs).
// Forcing a style update where the page would do one anyway moves the work, it adds none.
const now = () => performance.now();
const r10 = (v) => Math.round(v * 10);
const pending = [];
const flush = () => { while (pending.length) { const [k, q] = pending.shift(); send("note/" + k, q); } };
const slug = (el) => {
  const b = el && el.closest && el.closest("button,[role=menuitem]");
  if (!b) return "other";
  const t = (b.getAttribute("aria-label") || b.textContent || "").trim().toLowerCase().replace(/[^a-z]+/g, "-").slice(0, 12);
  return t || "button";
};
const force = () => { const t = now(); void document.body.offsetTop; return now() - t; };
let cur = null;
addEventListener("pointerdown", (e) => { cur = { name: slug(e.target), ts: e.timeStamp, pd: now() }; cur.pdStyle = force(); requestAnimationFrame(() => { if (cur && cur.ck == null) cur.rafBeforeClick = 1; }); }, true);
addEventListener("pointerdown", () => { if (cur) cur.pdEnd = now(); }, false);
addEventListener("mousedown", () => { if (cur) cur.mdEnd = now(); }, false);
addEventListener("focusin", () => { if (cur && cur.fi == null) cur.fi = now(); }, true);
addEventListener("mouseup", (e) => { if (cur) { cur.mu = now(); cur.muTs = e.timeStamp; cur.muStyle = force(); } }, true);
addEventListener("click", () => { if (cur) { cur.ck = now(); cur.ckStyle = force(); cur.ck2 = now(); } }, true);
const finish = (c) => {
  const s = now(); void document.body.offsetTop; c.lay = now() - s;
  requestAnimationFrame(() => { c.raf = now(); setTimeout(() => { c.post = now();
    const end = c.ckEnd ?? c.pdEnd;
    pending.push(["click-" + c.name + document.documentElement.dataset.theme, {
      dispatch: r10(c.pd - c.ts), pdStyle: r10(c.pdStyle), pdHandler: r10(c.pdEnd - c.pd),
      muWait: r10(c.mu - (c.mdEnd ?? c.pdEnd)), muLate: r10(c.mu - c.muTs), muStyle: r10(c.muStyle ?? 0),
      ckStyle: r10(c.ckStyle ?? 0), handler: r10((c.ckEnd ?? 0) - (c.ck2 ?? 0)), layout: r10(c.lay),
      toRaf: r10(c.raf - end - c.lay), frame: r10(c.post - c.raf), rafBeforeClick: c.rafBeforeClick ?? 0, total: r10(c.post - c.ts) }]); }, 0); });
};
addEventListener("pointerdown", () => { if (cur && cur.name.startsWith("account")) { const c = cur; cur = null; finish(c); } }, false);
addEventListener("click", () => { if (!cur) return; const c = cur; cur = null; c.ckEnd = now(); finish(c); }, false);
addEventListener("keydown", (e) => { if (["Escape", "F8", "F9", "F10"].includes(e.key)) setTimeout(flush, 150); }, true);
let acc = null;
const timed = (key, fn) => function (...args) {
  if (!acc) return fn.apply(this, args);
  const a = now(); void document.body.offsetTop; const b = now();
  const out = fn.apply(this, args);
  const c = now(); void document.body.offsetTop; const d = now();
  acc.pre = (acc.pre ?? 0) + (b - a); acc[key] = (acc[key] ?? 0) + (d - b); acc[key + "N"] = (acc[key + "N"] ?? 0) + 1;
  return out;
};
const origAppend = Node.prototype.appendChild, origRemove = Node.prototype.removeChild, origInsert = Node.prototype.insertBefore;
Node.prototype.appendChild = function (ch) { return (ch && ch.nodeName === "STYLE") ? timed("sheet", origAppend).call(this, ch) : this === document.body ? timed("portal", origAppend).call(this, ch) : origAppend.call(this, ch); };
const origFocus = HTMLElement.prototype.focus;
HTMLElement.prototype.focus = timed("focus", origFocus);
const origSet = Element.prototype.setAttribute;
Element.prototype.setAttribute = function (n, v) { return (n === "aria-hidden" || n === "data-scroll-locked" || n === "data-aria-hidden") ? timed("attr", origSet).call(this, n, v) : origSet.call(this, n, v); };
addEventListener("pointerdown", () => { acc = {}; }, true);
addEventListener("click", () => { if (acc) setTimeout(() => { const a = acc; acc = null; pending.push(["lib-" + document.documentElement.dataset.theme, Object.fromEntries(Object.entries(a).map(([k, v]) => [k, k.endsWith("N") ? v : r10(v)]))]); }, 0); }, false);
const origGcs = window.getComputedStyle.bind(window);
window.getComputedStyle = function (el, pseudo) { if (!acc) return origGcs(el, pseudo); const a = now(); void document.body.offsetTop; acc.gcs = (acc.gcs ?? 0) + (now() - a); acc.gcsN = (acc.gcsN ?? 0) + 1; return origGcs(el, pseudo); };
const origR = Element.prototype.getBoundingClientRect;
Element.prototype.getBoundingClientRect = function () { if (!acc) return origR.call(this); const a = now(); void document.body.offsetTop; acc.rect = (acc.rect ?? 0) + (now() - a); acc.rectN = (acc.rectN ?? 0) + 1; return origR.call(this); };
const origIns = Node.prototype.insertBefore;
Node.prototype.insertBefore = function (a, b) { if (!acc || this !== document.body) return origIns.call(this, a, b); const out = origIns.call(this, a, b); const t = now(); void document.body.offsetTop; acc.bodyIns = (acc.bodyIns ?? 0) + (now() - t); return out; };
