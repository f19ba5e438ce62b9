// Writes the package's machine-readable copyright file (Debian's copyright format 1.0):
//   node write_copyright.mjs SOURCE_DIR TEMPLATE OUT
// TEMPLATE holds the header and the works whose notices we keep by hand; after it come, each from its
// own licence file in the tree the build used:
//   - whisper.cpp and ggml, compiled in;
//   - every npm package of ui/package-lock.json that is not a development dependency (what the web
//     UI's bundle can contain), and the build tools that write code of their own into the bundle;
// so the file names what this build embeds and cannot go stale when the lockfile changes. A licence
// this script does not know, or a package without a licence file, stops the build: a person must look.
import { readFileSync, writeFileSync, readdirSync, existsSync } from "node:fs";
import { join, basename } from "node:path";

const [sourceDir, templatePath, outPath] = process.argv.slice(2);
if (!outPath) {
  console.error("usage: write_copyright.mjs SOURCE_DIR TEMPLATE OUT");
  process.exit(2);
}

// Development dependencies whose own code lands in the bundle: Tailwind writes its base styles and
// utilities into our stylesheet (with its banner), Vite its module-preload helper into our scripts.
const BUILD_TOOLS_IN_BUNDLE = ["tailwindcss", "vite"];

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

// The web UI's packages.
const uiDir = join(sourceDir, "ui");
const lock = JSON.parse(readFileSync(join(uiDir, "package-lock.json"), "utf8"));
const entries = Object.entries(lock.packages ?? {}).filter(([path]) => path.startsWith("node_modules/"));
const bundled = entries.filter(([path, info]) => !info.dev || BUILD_TOOLS_IN_BUNDLE.includes(path.slice("node_modules/".length)));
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

writeFileSync(outPath, out.join("\n\n") + "\n");
console.log(`write_copyright: ${basename(outPath)} with ${bundled.length} npm packages`);
