import { afterEach, expect, it } from "vitest";
import { act, useRef, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { useInertBehind } from "./inertBehind";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.replaceChildren();
});

function Overlay() {
  const ref = useRef<HTMLDivElement>(null);
  useInertBehind(ref);
  return <div ref={ref} data-testid="overlay"><button type="button">Sign in again</button></div>;
}

let showPage: (shown: boolean) => void = () => undefined;
let showOverlay: (shown: boolean) => void = () => undefined;

function Screen() {
  const [page, setPage] = useState(false);
  const [overlay, setOverlay] = useState(true);
  showPage = setPage;
  showOverlay = setOverlay;
  return (
    <div data-testid="screen">
      <div data-title-bar="">
        <button type="button">Close</button>
      </div>
      <nav data-testid="sidebar">
        <button type="button">History</button>
      </nav>
      {page && <main data-testid="page"><button type="button">Delete transcription</button></main>}
      {overlay && <Overlay />}
    </div>
  );
}

const inert = (testId: string) => document.querySelector(`[data-testid="${testId}"]`)?.hasAttribute("inert");

it("takes the page under the overlay out of reach, the title bar and the layers aside, and gives it back", async () => {
  const host = document.createElement("div");
  const layers = document.createElement("div");
  layers.id = "layers";
  document.body.append(host, layers);
  root = createRoot(host);
  act(() => root!.render(<Screen />));
  expect(inert("sidebar")).toBe(true);
  expect(inert("overlay")).toBe(false);
  expect(document.querySelector("[data-title-bar]")!.closest("[inert]")).toBeNull();
  expect(layers.hasAttribute("inert")).toBe(false);

  // What the page draws under the overlay later (the pages after the welcome screen) is covered too.
  await act(async () => showPage(true));
  expect(inert("page")).toBe(true);

  act(() => showOverlay(false));
  expect(document.querySelectorAll("[inert]")).toHaveLength(0);
});
