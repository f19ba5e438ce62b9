#!/usr/bin/env python3
"""Checks a package's copyright file against what the web UI bundles:
    check_copyright.py COPYRIGHT UI_DIR [UI_DIST]
- the file is in Debian's machine-readable format: a header naming the format, then Files paragraphs
  each with Copyright and a License that carries its text (or names a standalone License paragraph);
- every npm package of UI_DIR/package-lock.json that is not a development dependency has its
  paragraph (Files: ui/node_modules/NAME/*) at the locked version, and no paragraph names a package
  the lockfile does not hold;
- every licence banner ("/*! name vX | ... License") in the built UI (UI_DIST) names a package with
  a paragraph: a build tool that writes its own code into the bundle needs its notice too.
Written apart from the generator (packaging/linux/write_copyright.mjs), so a fault in one shows here."""
import json
import re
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
        if m:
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

    for problem in problems:
        print(f"check_copyright: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
