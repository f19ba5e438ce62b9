// End-to-end tests of the built UI (../dist) against the mock bridge, in Debian's Chromium.
import { mkdir, readFile, readdir } from "node:fs/promises";
import { gzipSync } from "node:zlib";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { build } from "vite";
import { startServer } from "./server.mjs";
import { tests as pillAndSignInTests } from "./tests.mjs";
import { dashboardTests } from "./dashboard.tests.mjs";
import { viewTests } from "./views.tests.mjs";

// E2E_ONLY=<text> runs only the cases whose name contains the text; E2E_JOBS=<n> runs n cases at a
// time (2 unless told: each case has a browser context of its own, and most of a case is waiting).
const tests = [...pillAndSignInTests, ...dashboardTests, ...viewTests].filter((t) => !process.env.E2E_ONLY || t.name.includes(process.env.E2E_ONLY));

const here = dirname(fileURLToPath(import.meta.url));
const uiRoot = resolve(here, "..");
const dist = resolve(uiRoot, "../dist");
const shots = resolve(uiRoot, "test-results");

async function bundleMock() {
  const out = await build({
    configFile: false,
    logLevel: "silent",
    resolve: { alias: { "@": resolve(uiRoot, "src") } },
    build: {
      write: false,
      minify: false,
      lib: { entry: resolve(here, "mock-entry.ts"), formats: ["iife"], name: "ZandrelMockInit" },
    },
  });
  const output = Array.isArray(out) ? out[0].output : out.output;
  return output.find((o) => o.type === "chunk").code;
}

/** Gzipped size of the scripts the pill window loads: the entry page's and the pill view's closure. */
async function pillScriptBudget() {
  const html = await readFile(join(dist, "index.html"), "utf8");
  const files = await readdir(join(dist, "assets"));
  const app = files.find((f) => /^App-.*\.js$/.test(f));
  const seen = new Set();
  const queue = [...html.matchAll(/(?:src|href)="\/?(assets\/[^"]+\.js)"/g)].map((m) => m[1]);
  if (app) queue.push(`assets/${app}`);
  let total = 0;
  while (queue.length) {
    const rel = queue.shift();
    if (seen.has(rel)) continue;
    seen.add(rel);
    const code = await readFile(join(dist, rel));
    total += gzipSync(code, { level: 9 }).length;
    for (const m of code.toString().matchAll(/from\s*"\.\/([^"]+\.js)"|import\s*"\.\/([^"]+\.js)"/g)) {
      queue.push(`assets/${m[1] ?? m[2]}`);
    }
  }
  return { total, files: seen.size };
}

async function main() {
  await mkdir(shots, { recursive: true });
  const mockScript = await bundleMock();
  const server = await startServer(dist);
  // Playwright gives every launch a fresh profile folder of its own (it refuses --user-data-dir).
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });

  // The system clipboard is the browser's, not a context's: a case copies and reads it back alone.
  let clipboardTurn = Promise.resolve();
  const env = {
    baseUrl: server.url,
    shots,
    withClipboard(body) {
      const turn = clipboardTurn.then(body);
      clipboardTurn = turn.catch(() => {});
      return turn;
    },
    async open(scenario = {}, viewport = { width: 420, height: 260 }) {
      const context = await browser.newContext({
        viewport,
        userAgent: scenario.userAgent,
        reducedMotion: "reduce",
      });
      await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.url });
      await context.addInitScript((s) => {
        window.__E2E_SCENARIO__ = s;
      }, scenario);
      await context.addInitScript({ content: mockScript });
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(e));
      await page.goto(`${server.url}/index.html`);
      return { page, context, errors };
    },
  };

  let passed = 0;
  const failed = [];
  const queue = [...tests];
  async function worker() {
    for (let t = queue.shift(); t; t = queue.shift()) {
      const started = Date.now();
      try {
        await t.run(env);
        passed += 1;
        console.log(`  ✓ ${t.name} (${Date.now() - started} ms)`);
      } catch (err) {
        failed.push(t.name);
        console.log(`  ✗ ${t.name}\n    ${String(err?.stack ?? err).split("\n").slice(0, 6).join("\n    ")}`);
      }
    }
  }
  const jobs = Math.max(1, Number(process.env.E2E_JOBS) || 2);
  await Promise.all(Array.from({ length: jobs }, worker));

  await browser.close();
  await server.close();

  const budget = await pillScriptBudget();
  console.log(`pill window scripts: ${(budget.total / 1024).toFixed(1)} KiB gzipped in ${budget.files} files`);
  for (const name of failed) console.log(`failed: ${name}`);
  console.log(`e2e: ${passed} passed, ${failed.length} failed`);
  process.exitCode = failed.length === 0 ? 0 : 1;
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
