/// <reference types="node" />
// What the CPU-painted windows can afford: checked on the stylesheet and on the rendered kit.
import { afterEach, describe, expect, it } from "vitest";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath, URL as NodeUrl } from "node:url";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { buttonVariants, type ButtonVariant } from "./button";
import { Dialog, DialogContent, DialogTitle } from "./dialog";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "./dropdown-menu";
import { NotificationToasts } from "@/components/NotificationToasts";
import { notificationStore } from "@/stores/notificationStore";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// The toasts measure their column (jsdom has no layout to watch).
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};

const css = readFileSync(fileURLToPath(new NodeUrl("../../index.css", import.meta.url)), "utf8");
const dashboardCss = readFileSync(fileURLToPath(new NodeUrl("../../dashboard/dashboard.css", import.meta.url)), "utf8");

describe("page stylesheet", () => {
  it("sets the standard scrollbar properties only where the scrollbar pseudo-elements are missing", () => {
    // WebKitGTK ignores the pseudo-elements wherever the standard properties are set, and its own
    // scrollbar is light on every theme.
    const guarded = /@supports not selector\(::-webkit-scrollbar\)\s*\{\s*\*\s*\{[^}]*\}\s*\}/g;
    expect(css.match(guarded)).toHaveLength(1);
    expect(css.replace(guarded, "")).not.toMatch(/scrollbar-(width|color)\s*:/);
  });

  it("shows a dialog at once, its overlay and panel in their first frame", () => {
    // Each animated layer costs a dozen full-window frames on the CPU; the panel's zoom also moved it
    // off centre while it ran (its keyframes restated the centring translate the panel already has).
    for (const sheet of [css, dashboardCss]) {
      const rules = sheet.match(/[^{}]*\{[^{}]*\}/g) ?? [];
      const animated = rules.filter((r) => /\.dialog-(overlay|content)\b/.test(r.split("{")[0]) && /animation\s*:\s*(?!none)/.test(r));
      expect(animated).toEqual([]);
    }
  });

  it("names a row by its class where the row's hover or focus shows something in it", () => {
    // Tailwind's group-hover and group-focus-* select the row through :where(.group), which WebKit
    // cannot tie to the class: each element whose state flips (the page's root among them) then has
    // its whole subtree checked, on every press and every dialog opening under the pointer.
    const srcRoot = fileURLToPath(new NodeUrl("../../", import.meta.url));
    const views = readdirSync(srcRoot, { recursive: true, encoding: "utf8" }).filter((f) => /\.tsx?$/.test(f) && !/\.test\.tsx?$/.test(f));
    expect(views.length).toBeGreaterThan(20);
    const untied = views.filter((f) => /\bgroup-(hover|focus|focus-within|focus-visible|active):/.test(readFileSync(join(srcRoot, f), "utf8")));
    expect(untied).toEqual([]);
    expect(css).toMatch(/@custom-variant row-hover\s*\{[^]*?\.group:hover &/);
    expect(css).toMatch(/@custom-variant row-focus \(\.group:focus-within &\)/);
  });

  it("keeps a button that shrinks while pressed a layer at rest", () => {
    // Given a layer only at the press, the button has the page around it painted again at the press
    // and at the release.
    const variants: ButtonVariant[] = ["default", "destructive", "destructiveOutline", "destructiveGhost", "outline", "secondary", "ghost", "link", "gradient"];
    for (const variant of variants) {
      const classes = buttonVariants({ variant }).split(" ");
      if (classes.some((c) => c.startsWith("active:scale-"))) expect(classes, variant).toContain("scale-100");
    }
  });

  it("gives every endless animation a compositing layer of its own", () => {
    for (const name of ["animate-pulse", "animate-spin", "animate-ping", "animate-indeterminate"]) {
      expect(css, name).toMatch(new RegExp(`\\.${name}\\s*[,{][^}]*will-change:`));
    }
  });
});

describe("layers over the page", () => {
  let host: HTMLDivElement;
  let root: Root;
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
    notificationStore.setState({ notifications: [] });
  });
  const mount = (node: React.ReactNode) => {
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    act(() => root.render(node));
  };

  // A backdrop filter is recomputed over the page on every frame, on the CPU.
  it.each([
    {
      name: "a dialog",
      node: (
        <Dialog open>
          <DialogContent aria-describedby={undefined}>
            <DialogTitle>Clear all history?</DialogTitle>
          </DialogContent>
        </Dialog>
      ),
    },
    { name: "a toast", node: <NotificationToasts />, before: () => notificationStore.getState().addNotification("success", "Saved", 0) },
  ])("$name blurs nothing behind it", ({ node, before }) => {
    before?.();
    mount(node);
    const drawn = [...document.body.querySelectorAll("*")];
    expect(drawn.length).toBeGreaterThan(2);
    expect(drawn.filter((el) => /\bbackdrop-blur/.test(el.getAttribute("class") ?? ""))).toEqual([]);
  });

  // The page's root neither becomes nor stops being the body's last child while a layer opens and closes:
  // when an element does, WebKit restyles everything under it, and the stylesheet asks for last children
  // (Tailwind's divide-* utilities).
  it.each([
    {
      name: "a dialog",
      node: (open: boolean) => (
        <Dialog open={open}>
          <DialogContent aria-describedby={undefined}>
            <DialogTitle>Clear all history?</DialogTitle>
          </DialogContent>
        </Dialog>
      ),
      role: "dialog",
    },
    {
      name: "a menu",
      node: (open: boolean) => (
        <DropdownMenu open={open}>
          <DropdownMenuTrigger>Account</DropdownMenuTrigger>
          <DropdownMenuContent>
            <DropdownMenuItem>Sign Out</DropdownMenuItem>
          </DropdownMenuContent>
        </DropdownMenu>
      ),
      role: "menu",
    },
  ])("$name opens and closes with the page's root kept from the body's end", ({ node, role }) => {
    document.getElementById("layers")?.remove(); // made anew after this page, as at the page's start
    mount(node(false));
    const last = () => document.body.lastElementChild === host;
    const before = last();
    act(() => root.render(node(true)));
    const layer = document.querySelector(`[role="${role}"]`);
    expect(layer).not.toBeNull();
    expect(host.contains(layer)).toBe(false);
    expect(last()).toBe(before);
    act(() => root.render(node(false)));
    expect(document.querySelector(`[role="${role}"]`)).toBeNull();
    expect(last()).toBe(before);
  });
});
