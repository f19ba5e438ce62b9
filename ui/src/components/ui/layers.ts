// Where the modal layers (the dialogs, the menus) are drawn: an element of their own, the body's last
// child, after the page's root.
//
// Drawn straight into the body, each layer that opened made the page's root, until then the body's
// last child, a middle one (and its closing made it the last again). The stylesheet holds rules that
// ask whether an element is the last child (Tailwind's divide-* utilities), and when an
// element stops or starts being one WebKit resolves the style of everything under it again: the whole
// page, over 2,000 elements with the History list, was restyled at each dialog's or menu's opening.
// With the host after it, the root never changes places; only the host's own few elements do.

const HOST_ID = "layers";

/** The layers' host, made once. */
export function layerHost(): HTMLElement {
  let host = document.getElementById(HOST_ID);
  if (!host) {
    host = document.createElement("div");
    host.id = HOST_ID;
    document.body.append(host);
  }
  return host;
}
