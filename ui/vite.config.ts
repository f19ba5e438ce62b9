import { fileURLToPath, URL } from "node:url";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { dropUniversalPseudo } from "./vite/universalPseudo";
import { preloadPage } from "./vite/preloadPage";

// Both windows load the same entry; views are split into lazy chunks so the pill
// window only fetches what it shows. The output lands in the repository's dist/,
// which the core embeds at build time.
//
// The shell serves the pages under a content-security policy that admits fonts and
// scripts of our own origin only, so nothing the pages load may become a data: or
// blob: URL: fonts stay files, and the crash reporter's compression worker is built
// as a file of its own (see dashboardIntegrations.ts) instead of the copy the
// reporter would start from a blob: URL.
const FONT_FILE = /\.(woff2?|ttf|otf|eot)$/i;

// The built stylesheets' universal rules without ::before and ::after (see vite/universalPseudo.ts).
function universalPseudo(): Plugin {
  return {
    name: "zandrel:universal-pseudo",
    apply: "build",
    enforce: "post",
    generateBundle(_, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type === "asset" && file.fileName.endsWith(".css")) file.source = dropUniversalPseudo(String(file.source));
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), universalPseudo(), preloadPage("/src/main.tsx")],
  define: { __SENTRY_EXCLUDE_REPLAY_WORKER__: "true" },
  resolve: { alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) } },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
    chunkSizeWarningLimit: 800,
    // Fonts are never inlined; everything else keeps Vite's default limit.
    assetsInlineLimit: (file: string) => (FONT_FILE.test(file) ? false : undefined),
    rolldownOptions: {
      output: {
        advancedChunks: {
          groups: [
            { name: "vendor-react", test: /node_modules[\\/](react|react-dom|scheduler)[\\/]/, priority: 20 },
          ],
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "vite/**/*.test.ts"],
    restoreMocks: true,
    silent: true,
  },
});
