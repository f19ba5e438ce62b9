#!/usr/bin/env python3
"""Checks a package's copyright file against what the package holds:
    check_copyright.py COPYRIGHT UI_DIR [UI_DIST [UI_MAP [LIBRARY]]]
- the file is in Debian's machine-readable format: a header naming the format, then Files paragraphs
  each with Copyright and a License that carries its text (or names a standalone License paragraph);
- every npm package of UI_DIR/package-lock.json that is not a development dependency has its
  paragraph (Files: ui/node_modules/NAME/*) at the locked version, and no paragraph names a package
  the lockfile does not hold;
- UI_MAP, what the bundler put into each file of the built UI (UI_DIST; cmake/build_web_ui.mjs writes
  it): every file of UI_DIST is in it (or is a copy of ui/public/), and every package a chunk holds a
  module of has a paragraph, the bundler's own runtime and helpers included (they carry no banner);
  so does every work a bundled package's source map names as bundled into it
  (Files: ui/node_modules/PACKAGE/bundled/WORK/*, packaging/linux/components.json);
- every licence banner ("/*! name vX | ... License") in the built UI names a package with a paragraph;
- LIBRARY, the shipped ONNX Runtime library: every build folder its strings name
  (vcpkg/buildtrees/NAME, _deps/NAME-src) is a work components.json knows, and every work found in
  it has its paragraph (Files: onnxruntime/WORK/*).
Written apart from the generator (packaging/linux/write_copyright.mjs), so a fault in one shows here;
the table of works (components.json) is the data both read."""
import json
import re
import subprocess
import sys
from pathlib import Path


def paragraphs(text):
    out = []
    for block in re.split(r"\n\s*\n", text.strip()):
        fields, name = {}, None
        for line in block.split("\n"):
            if line.startswith((" ", "\t")) and name:
                fields[name] += "\n" + line[1:]
            else:
                name, _, value = line.partition(":")
                if not _:
                    raise ValueError(f"not a field: {line!r}")
                fields[name] = value.strip()
        out.append(fields)
    return out


def main():
    copyright_path, ui_dir = Path(sys.argv[1]), Path(sys.argv[2])
    dist = Path(sys.argv[3]) if len(sys.argv) > 3 else None
    ui_map = Path(sys.argv[4]) if len(sys.argv) > 4 else None
    library = Path(sys.argv[5]) if len(sys.argv) > 5 else None
    table = json.loads((ui_dir.parent / "packaging/linux/components.json").read_text(encoding="utf-8"))
    problems = []
    try:
        paras = paragraphs(copyright_path.read_text(encoding="utf-8"))
    except (ValueError, OSError) as error:
        print(f"check_copyright: {copyright_path}: {error}", file=sys.stderr)
        return 1
    header, rest = paras[0], paras[1:]
    if "copyright-format/1.0" not in header.get("Format", ""):
        problems.append("the header does not name the machine-readable format 1.0")
    standalone = {p["License"].split("\n")[0] for p in rest if "License" in p and "Files" not in p}
    files = {}
    for p in rest:
        if "Files" not in p:
            continue
        pattern = p["Files"]
        license_field = p.get("License", "")
        name, _, body = license_field.partition("\n")
        if not p.get("Copyright"):
            problems.append(f"{pattern}: no Copyright")
        if not name.strip():
            problems.append(f"{pattern}: no License")
        elif not body.strip() and name.strip() not in standalone:
            problems.append(f"{pattern}: the licence {name.strip()} has no text")
        files[pattern] = p

    lock = json.loads((ui_dir / "package-lock.json").read_text(encoding="utf-8"))
    locked = {}
    for path, info in lock.get("packages", {}).items():
        if path.startswith("node_modules/"):
            locked[path] = info
    named = {}
    for pattern, p in files.items():
        m = re.fullmatch(r"ui/(node_modules/.+)/\*", pattern)
        if m and "/bundled/" not in m.group(1):
            named[m.group(1)] = p
    for path, info in sorted(locked.items()):
        if info.get("dev") or (info.get("optional") and not (ui_dir / path).is_dir()):
            continue
        p = named.get(path)
        if p is None:
            problems.append(f"{path} {info.get('version')} is bundled but has no paragraph")
        elif info.get("version") and f" {info['version']}," not in " " + p.get("Comment", "").replace("\n", " ") + ",":
            problems.append(f"{path}: the paragraph does not name version {info.get('version')}: {p.get('Comment')!r}")
    for path in sorted(named):
        if path not in locked:
            problems.append(f"{path} has a paragraph but is not in the lockfile")

    if dist is not None and dist.is_dir():
        for asset in sorted(dist.rglob("*")):
            if asset.suffix not in (".js", ".css", ".mjs"):
                continue
            for m in re.finditer(r"/\*!\s*([@\w./-]+)\s+v?\d[^|*]*\|[^*]*licen[cs]e", asset.read_text(encoding="utf-8", errors="replace"), re.I):
                if f"node_modules/{m.group(1)}" not in named:
                    problems.append(f"{asset.name} carries the licence banner of {m.group(1)}, which has no paragraph")

    def package_of(path):
        m = re.match(r".*node_modules/((?:@[^/]+/)?[^/]+)", path)
        return m.group(1) if m else None

    def has_package(name):
        return any(p == f"node_modules/{name}" or p.endswith(f"/node_modules/{name}") for p in named)

    if ui_map is not None:
        bundle = json.loads(ui_map.read_text(encoding="utf-8"))["files"]
        if dist is not None and dist.is_dir():
            built = {str(f.relative_to(dist)) for f in dist.rglob("*") if f.is_file()}
            for name in sorted(built - set(bundle)):
                if not (ui_dir / "public" / name).is_file():
                    problems.append(f"{name} is in the built UI, but the bundler's map does not say what it holds")
            for name in sorted(set(bundle) - built):
                problems.append(f"the bundler's map names {name}, which the built UI does not hold")
        packages = {}
        for name, info in sorted(bundle.items()):
            for module in info.get("modules", []):
                if module.startswith("\0"):
                    package = table["virtual_modules"].get(module)
                    if package is None:
                        problems.append(f"{name} holds the bundler's module {module!r}, whose package is unknown")
                        continue
                    packages.setdefault(package, set()).add(name)
                elif package_of(module):
                    packages.setdefault(package_of(module), set()).add(name)
                    source_map = Path(module.split("?")[0] + ".map")
                    if source_map.is_file():
                        for source in json.loads(source_map.read_text(encoding="utf-8")).get("sources", []):
                            inner = package_of(source)
                            if not inner or inner == package_of(module) or has_package(inner):
                                continue
                            works = [w for w in table["ui"] if inner in w.get("prebundled", [])]
                            if not works or f"ui/node_modules/{works[0]['inside']}/bundled/{works[0]['id']}/*" not in files:
                                problems.append(f"{package_of(module)} bundles {inner} into {name}, which has no paragraph")
        for package, chunks in sorted(packages.items()):
            if not has_package(package):
                problems.append(f"{', '.join(sorted(chunks)[:3])} holds code of {package}, which has no paragraph")
        for work in table["ui"]:
            if not work.get("detect") or work["inside"] not in packages:
                continue
            texts = [(dist / name).read_text(encoding="utf-8", errors="replace") for name in packages[work["inside"]]
                     if dist is not None and (dist / name).is_file()]
            if any(all(d in t for d in work["detect"]) for t in texts) and \
                    f"ui/node_modules/{work['inside']}/bundled/{work['id']}/*" not in files:
                problems.append(f"the bundle holds {work['name']} (inside {work['inside']}), which has no paragraph")

    if library is not None:
        strings = subprocess.run(["strings", "-a", str(library)], check=True, capture_output=True, text=True,
                                 errors="replace").stdout
        known = {m for w in table["library"] for m in w.get("markers", [])}
        for m in sorted(set(re.findall(r"vcpkg/buildtrees/([A-Za-z0-9_.+-]+)|_deps/([A-Za-z0-9_.+]+?)-(?:src|build)\b", strings))):
            name = m[0] or m[1]
            if name not in known:
                problems.append(f"{library.name} was built with {name}, a work components.json does not know")
        for work in table["library"]:
            if any(d in strings for d in work["detect"]) and f"onnxruntime/{work['id']}/*" not in files:
                problems.append(f"{library.name} holds {work['name']}, which has no paragraph (Files: onnxruntime/{work['id']}/*)")

    for problem in dict.fromkeys(problems):
        print(f"check_copyright: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
