// The entry page preloads the page's whole start, not only the entry script's imports. The entry script
// is small: it draws the pill's first frame and imports the page's start (main.tsx) only once that frame
// is on the screen (see src/entry.ts). Without these links the framework and the root's chunks would
// be asked for only then; with them they are fetched while the first frame is drawn.
import type { Plugin } from "vite";

type Chunk = { type: "chunk"; fileName: string; imports: string[]; facadeModuleId: string | null; isDynamicEntry: boolean };

/** The files of `start` and of every chunk it imports, `start` last. */
export function chunkGraph(bundle: Record<string, { type: string }>, start: string): string[] {
  const seen = new Set<string>();
  const order: string[] = [];
  const visit = (file: string) => {
    if (seen.has(file)) return;
    seen.add(file);
    const chunk = bundle[file] as Chunk | undefined;
    if (chunk?.type !== "chunk") return;
    for (const dep of chunk.imports) visit(dep);
    order.push(file);
  };
  visit(start);
  return order;
}

export function preloadPage(pageStart: string): Plugin {
  return {
    name: "zandrel:preload-page",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html, ctx) {
        const bundle = ctx.bundle;
        if (!bundle) return html;
        const start = Object.values(bundle).find(
          (f): f is Chunk & { type: "chunk" } => f.type === "chunk" && (f as Chunk).isDynamicEntry && ((f as Chunk).facadeModuleId ?? "").endsWith(pageStart),
        );
        if (!start) throw new Error(`preloadPage: no chunk starts at ${pageStart}`);
        const links = chunkGraph(bundle, start.fileName)
          .filter((file) => !html.includes(`/${file}"`))
          .map((file) => ({ tag: "link", attrs: { rel: "modulepreload", crossorigin: true, href: `/${file}` }, injectTo: "head" as const }));
        return { html, tags: links };
      },
    },
  };
}
