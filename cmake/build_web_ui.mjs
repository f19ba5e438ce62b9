// Builds the web UI with its own Vite and config, and writes beside the output what the bundler put into
// each file it wrote:
//   node build_web_ui.mjs UI_DIR OUT_DIR MAP_FILE
// MAP_FILE (JSON): { "files": { "<file in OUT_DIR>": { "modules": [module ids] } or { "sources": [files] } } },
// the modules of every chunk (workers' chunks included) and the source files of every asset, as the
// bundler reports them. The package's copyright file is written from it (packaging/linux/), so the
// notices follow what the bundle really holds, not what a file's banner claims. The map stays out of
// OUT_DIR, which the executable embeds whole.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [uiDir, outDir, mapFile] = process.argv.slice(2);
if (!mapFile) {
  console.error("usage: build_web_ui.mjs UI_DIR OUT_DIR MAP_FILE");
  process.exit(2);
}

const vite = await import(pathToFileURL(join(uiDir, "node_modules/vite/dist/node/index.js")).href);
const files = {};
// A worker's chunk reaches the page's bundle again as an asset that names no sources: what the worker's
// own bundling said of it is kept.
function record(bundle) {
  for (const file of Object.values(bundle)) {
    const seen = files[file.fileName] ?? {};
    if (file.type === "chunk") files[file.fileName] = { ...seen, modules: [...file.moduleIds] };
    else if (!seen.modules) files[file.fileName] = { sources: [...(file.originalFileNames ?? [])] };
  }
}
const moduleMap = () => ({ name: "zandrel:module-map", apply: "build", enforce: "post", generateBundle(_, bundle) { record(bundle); } });

await vite.build({
  root: uiDir,
  configFile: join(uiDir, "vite.config.ts"),
  logLevel: "warn",
  build: { outDir, emptyOutDir: true },
  plugins: [moduleMap()],
  // A worker is bundled on its own, by its own plugins.
  worker: { plugins: () => [moduleMap()] },
});
writeFileSync(mapFile, JSON.stringify({ files }, null, 1) + "\n");
