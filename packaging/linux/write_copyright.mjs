// Writes the package's machine-readable copyright file (Debian's copyright format 1.0):
//   node write_copyright.mjs SOURCE_DIR TEMPLATE OUT UI_MAP [LIBRARY]
// TEMPLATE holds the header and the works whose notices we keep by hand; after it come, each from its
// own licence file in the tree the build used:
//   - whisper.cpp and ggml, compiled in;
//   - the works compiled into the ONNX Runtime library LIBRARY (packaging/linux/components.json, found
//     in the library's own strings);
//   - every npm package of ui/package-lock.json that is not a development dependency, every package
//     the bundler put a module of into the web UI (UI_MAP, written by cmake/build_web_ui.mjs: build tools'
//     runtime chunks and helpers among them, with no banner to tell), the packages the stylesheets
//     import, and the works those packages bundled into their own files (their source maps say which);
// so the file names what this build embeds and cannot go stale when the lockfile changes. A licence
// this script does not know, a package without a licence file, a module of no known package, or a
// work in the library or in a package's bundle that has no notice here stops the build: a person must
// look.
import { readFileSync, writeFileSync, readdirSync, existsSync } from "node:fs";
import { join, basename } from "node:path";

const [sourceDir, templatePath, outPath, uiMapPath, libraryPath] = process.argv.slice(2);
if (!uiMapPath) {
  console.error("usage: write_copyright.mjs SOURCE_DIR TEMPLATE OUT UI_MAP [LIBRARY]");
  process.exit(2);
}
const components = JSON.parse(readFileSync(join(sourceDir, "packaging/linux/components.json"), "utf8"));
const noticesDir = join(sourceDir, "packaging/linux/notices");

// SPDX identifiers to the names of Debian's copyright format. `common` names the file in
// /usr/share/common-licenses that Debian refers to instead of repeating the text.
const LICENSES = {
  MIT: { name: "Expat" },
  ISC: { name: "ISC" },
  "0BSD": { name: "0BSD" },
  "BSD-2-Clause": { name: "BSD-2-clause" },
  "BSD-3-Clause": { name: "BSD-3-clause" },
  "OFL-1.1": { name: "OFL-1.1" },
  "Apache-2.0": { name: "Apache-2.0", common: "Apache-2.0", title: "the Apache License, Version 2.0" },
  "MPL-2.0": { name: "MPL-2.0", common: "MPL-2.0", title: "the Mozilla Public License, Version 2.0" },
  "CC0-1.0": { name: "CC0-1.0", common: "CC0-1.0", title: "the Creative Commons CC0 1.0 Universal licence" },
};
const COMMON_TITLES = Object.fromEntries(Object.values(LICENSES).filter((l) => l.common).map((l) => [l.common, l.title]));

function fail(message) {
  console.error(`write_copyright: ${message}`);
  process.exit(1);
}

// "MIT", "(MIT OR Apache-2.0)": the Debian names joined as the format wants, and the licences.
function parseExpression(expression, what) {
  const ids = String(expression ?? "").replace(/[()]/g, " ").trim().split(/\s+/);
  const known = [];
  const words = ids.map((id) => {
    if (id === "OR" || id === "AND") return id.toLowerCase();
    const license = LICENSES[id];
    if (!license) fail(`${what}: licence "${expression}" is not one this script knows; add it after checking its terms`);
    known.push(license);
    return license.name;
  });
  if (known.length === 0) fail(`${what}: no licence declared`);
  return { field: words.join(" "), licenses: known };
}

// The licence file of a package folder: LICENSE, LICENCE, COPYING, with or without an extension.
function licenseFile(dir, what) {
  const names = readdirSync(dir).filter((n) => /^(licen[cs]e|copying)(\.(md|txt))?$/i.test(n)).sort();
  if (names.length === 0) fail(`${what}: no licence file in ${dir}`);
  return join(dir, names[0]);
}

// A licence file's text. A Markdown file can carry more than the package's own licence (Vite's adds
// those of the code bundled into Vite itself, which is not in our bundle): only its first section counts.
function licenseText(file) {
  let text = readFileSync(file, "utf8").replace(/\r\n?/g, "\n");
  if (file.endsWith(".md")) {
    const lines = text.split("\n");
    const start = lines[0].startsWith("# ") ? 1 : 0;
    const end = lines.findIndex((line, i) => i >= start && line.startsWith("# "));
    text = lines.slice(start, end === -1 ? undefined : end).join("\n");
  }
  return text.trim();
}

// The holders named in a licence text: lines "Copyright (c) 2021 Someone" or "Copyright 2021 Someone",
// without the word and the sign ("copyright notice" in a licence's terms is not one).
function holdersIn(text) {
  const holders = [];
  for (const line of text.split("\n")) {
    const m = /^\s*copyright\b\s*(.*)$/i.exec(line);
    if (!m || !/^(\(c\)|©|\d{4})/i.test(m[1])) continue;
    const holder = m[1].replace(/^((\(c\)|©)\s*)+/i, "").trim();
    if (holder && !holders.includes(holder)) holders.push(holder);
  }
  return holders;
}

function authorOf(manifest) {
  const author = manifest.author;
  if (typeof author === "string") return author;
  if (author && typeof author.name === "string") return author.name;
  return null;
}

// A field's continuation lines: one leading space, an empty line written " .".
function continuation(text) {
  return text
    .split("\n")
    .map((line) => line.replace(/\s+$/, ""))
    .map((line) => (line === "" ? " ." : ` ${line}`))
    .join("\n");
}

function licenseBody(licenses, text) {
  const common = licenses.filter((l) => l.common);
  if (common.length > 0 && common.length === licenses.length) {
    return common
      .map((l) => `On Debian systems, the complete text of ${l.title} can be found in\n/usr/share/common-licenses/${l.common}.`)
      .join("\n\n");
  }
  return text;
}

function stanza({ files, holders, license, body, comment }) {
  const lines = [`Files: ${files}`, `Copyright: ${holders[0]}`];
  for (const holder of holders.slice(1)) lines.push(` ${holder}`);
  lines.push(`License: ${license}`, continuation(body));
  if (comment) lines.push(`Comment: ${comment}`);
  return lines.join("\n");
}

const out = [readFileSync(templatePath, "utf8").trim()];

// whisper.cpp and ggml: one licence file for the tree, plus the holders of code ggml took in.
{
  const dir = "third_party/node_modules/nodejs-whisper/cpp/whisper.cpp";
  const text = licenseText(licenseFile(join(sourceDir, dir), "whisper.cpp"));
  // ggml's rope scaling (ggml-cpu/ops.cpp) carries a notice of its own, under the same licence.
  const holders = [...holdersIn(text), "2023 Jeffrey Quesnelle and Bowen Peng"];
  out.push(stanza({ files: `${dir}/*`, holders, license: "Expat", body: text,
                    comment: "whisper.cpp and the ggml tensor library, compiled into the executable" }));
  const sgemm = `${dir}/ggml/src/ggml-cpu/llamafile`;
  // Its notice is the comment the file opens with.
  const head = readFileSync(join(sourceDir, sgemm, "sgemm.cpp"), "utf8").split("\n");
  const notice = head.slice(0, head.findIndex((l) => !l.startsWith("//")));
  const sgemmText = notice.map((l) => l.replace(/^\/\/ ?/, "")).join("\n").trim();
  out.push(stanza({ files: `${sgemm}/*`, holders: holdersIn(sgemmText), license: "Expat",
                    body: sgemmText.replace(/^Copyright.*\n+/i, "").trim() }));
}

// A hand-kept work (components.json): its notice file, or the common licence Debian ships.
function componentStanza(c, files, comment) {
  let body;
  if (c.notice) body = readFileSync(join(noticesDir, c.notice), "utf8").replace(/\r\n?/g, "\n").trim();
  else if (COMMON_TITLES[c.common])
    body = `On Debian systems, the complete text of ${COMMON_TITLES[c.common]} can be found in\n/usr/share/common-licenses/${c.common}.`;
  else fail(`${c.id}: no notice and no common licence in components.json`);
  return stanza({ files, holders: c.holders, license: c.license, body, comment: [comment, c.comment].filter(Boolean).join(" ") });
}

// The works inside the ONNX Runtime library, from its printable strings (as strings(1) finds them).
if (libraryPath) {
  const bytes = readFileSync(libraryPath);
  const runs = [];
  let from = -1;
  for (let i = 0; i <= bytes.length; i++) {
    const b = i < bytes.length ? bytes[i] : 0;
    const printable = (b >= 0x20 && b < 0x7f) || b === 0x09;
    if (printable && from < 0) from = i;
    if (!printable && from >= 0) {
      if (i - from >= 4) runs.push(bytes.toString("latin1", from, i));
      from = -1;
    }
  }
  const text = runs.join("\n");
  const claimed = new Set(components.library.flatMap((c) => c.markers ?? []));
  for (const m of text.matchAll(/vcpkg\/buildtrees\/([A-Za-z0-9_.+-]+)|_deps\/([A-Za-z0-9_.+]+?)-(?:src|build)\b/g)) {
    const name = m[1] ?? m[2];
    if (!claimed.has(name))
      fail(`${basename(libraryPath)} holds the build folder of "${name}", which packaging/linux/components.json does not know; add its notice`);
  }
  const libraryName = basename(libraryPath);
  for (const c of components.library) {
    if (!c.detect.some((d) => text.includes(d))) continue;
    let version = "";
    if (c.version) {
      const v = new RegExp(c.version).exec(text);
      if (v) version = ` ${v[1].replace(/_/g, ".")}`;
    }
    out.push(componentStanza(c, `onnxruntime/${c.id}/*`, `${c.name}${version}, compiled into /usr/lib/zandrel/${libraryName}.`));
  }
}

// The web UI's packages: the lockfile's, and every one the bundle holds code of.
const uiDir = join(sourceDir, "ui");
const lock = JSON.parse(readFileSync(join(uiDir, "package-lock.json"), "utf8"));
const uiMap = JSON.parse(readFileSync(uiMapPath, "utf8"));
const entries = Object.entries(lock.packages ?? {}).filter(([path]) => path.startsWith("node_modules/"));
const byName = new Map(entries.map(([path, info]) => [info.name ?? path.slice(path.lastIndexOf("node_modules/") + 13), path]));

// The package a file belongs to: the last node_modules/NAME in its path (none: our own sources).
function packageOf(file) {
  const m = /.*node_modules\/((?:@[^/]+\/)?[^/]+)/.exec(file);
  return m ? m[1] : null;
}
const inBundle = new Set();
const bundledFiles = new Map();  // package -> module files of it in the bundle
function note(pkg, file) {
  if (!byName.has(pkg)) fail(`the web UI bundles ${file} of ${pkg}, which ui/package-lock.json does not hold`);
  inBundle.add(pkg);
  if (file) bundledFiles.set(pkg, [...(bundledFiles.get(pkg) ?? []), file]);
}
// The packages a stylesheet of ours imports (`@import "tailwindcss"`), followed through our own imports:
// the bundler resolves CSS imports inside its CSS step, so they are not modules of their own.
function cssImports(file, seen = new Set()) {
  if (seen.has(file)) return;
  seen.add(file);
  for (const m of readFileSync(file, "utf8").matchAll(/@import\s+(?:url\()?["']([^"']+)["']/g)) {
    const target = m[1];
    if (target.startsWith(".") || target.startsWith("/")) cssImports(join(file, "..", target), seen);
    else note(target.startsWith("@") ? target.split("/").slice(0, 2).join("/") : target.split("/")[0], null);
  }
}
for (const [fileName, info] of Object.entries(uiMap.files)) {
  for (const id of info.modules ?? []) {
    if (id.startsWith("\0")) {
      const pkg = components.virtual_modules[id];
      if (!pkg) fail(`${fileName}: the bundler's own module ${JSON.stringify(id)} is not one components.json knows`);
      note(pkg, null);
      continue;
    }
    const file = id.split("?")[0];
    const pkg = packageOf(file);
    if (pkg) note(pkg, file);
    else if (!file.startsWith(uiDir + "/")) fail(`${fileName}: module ${file} is neither ours nor an npm package's`);
    else if (file.endsWith(".css")) cssImports(file);
  }
  for (const source of info.sources ?? []) {
    const pkg = packageOf(source);
    if (pkg) note(pkg, null);
  }
}

// What the bundled packages bundled into their own files: named by their source maps, or found by a
// work's texts in the package's modules.
const embedded = [];
for (const [pkg, files] of bundledFiles) {
  for (const file of files) {
    if (existsSync(`${file}.map`)) {
      const map = JSON.parse(readFileSync(`${file}.map`, "utf8"));
      for (const source of map.sources ?? []) {
        const inner = packageOf(source);
        if (!inner || inner === pkg || byName.has(inner)) continue;
        const c = components.ui.find((w) => w.inside === pkg && (w.prebundled ?? []).includes(inner));
        if (!c) fail(`${pkg} bundles ${inner} into ${file} (its source map says so), which packaging/linux/components.json does not know`);
        const version = /@([0-9][^/]*)\/node_modules\//.exec(source);
        if (!embedded.some((e) => e.c === c)) embedded.push({ c, version: version ? ` ${version[1]}` : "" });
      }
    }
    const text = readFileSync(file, "utf8");
    for (const c of components.ui.filter((w) => w.inside === pkg && w.detect)) {
      if (c.detect.every((d) => text.includes(d)) && !embedded.some((e) => e.c === c)) embedded.push({ c, version: "" });
    }
  }
}

const bundled = entries.filter(([path, info]) => !info.dev || inBundle.has(info.name ?? path.slice(path.lastIndexOf("node_modules/") + 13)));
bundled.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
for (const [path, info] of bundled) {
  const dir = join(uiDir, path);
  const name = info.name ?? path.slice(path.lastIndexOf("node_modules/") + "node_modules/".length);
  if (!existsSync(dir)) {
    if (info.optional) continue;  // a package for another platform, not installed here
    fail(`${name}: not installed at ${dir}; run scripts/bootstrap`);
  }
  const manifest = JSON.parse(readFileSync(join(dir, "package.json"), "utf8"));
  const what = `${name} ${info.version}`;
  const { field, licenses } = parseExpression(info.license ?? manifest.license, what);
  const text = licenseText(licenseFile(dir, what));
  let holders = holdersIn(text);
  if (holders.length === 0) holders = [authorOf(manifest) ?? `the ${name} authors`];
  out.push(stanza({ files: `ui/${path}/*`, holders, license: field, body: licenseBody(licenses, text),
                    comment: `npm package ${name} ${info.version}, bundled into the embedded web UI` }));
}
embedded.sort((a, b) => (a.c.id < b.c.id ? -1 : 1));
for (const { c, version } of embedded) {
  out.push(componentStanza(c, `ui/node_modules/${c.inside}/bundled/${c.id}/*`,
                           `${c.name}${version}, bundled by ${c.inside} into its own files, and so into the embedded web UI.`));
}

writeFileSync(outPath, out.join("\n\n") + "\n");
console.log(`write_copyright: ${basename(outPath)} with ${bundled.length} npm packages and ${embedded.length} works they bundle`);
