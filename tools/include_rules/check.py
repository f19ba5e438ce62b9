#!/usr/bin/env python3
"""Checks every #include of the tree against the include rules (rules.txt beside this script).

    check.py [--root DIR] [--rules FILE]

Prints one line per forbidden include ("path:line: #include ... forbidden by -\"...\" (rules:N)") and
exits with 1 when there is any, 2 when the rules themselves cannot be read, 0 otherwise.
"""

import argparse
import fnmatch
import os
import pathlib
import re
import sys

SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".h", ".hpp", ".inc"}
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*([<"][^>"]+[>"])')


class RulesError(Exception):
    pass


def path_glob_to_regex(glob):
    """`**` spans folders, `*` and `?` stay inside one folder."""
    out = []
    i = 0
    while i < len(glob):
        if glob.startswith("**", i):
            out.append(".*")
            i += 2
        elif glob[i] == "*":
            out.append("[^/]*")
            i += 1
        elif glob[i] == "?":
            out.append("[^/]")
            i += 1
        else:
            out.append(re.escape(glob[i]))
            i += 1
    return re.compile("".join(out) + r"\Z")


def literal_folder(glob):
    """The folders of `glob` before its first wildcard: where its files can be."""
    parts = []
    for part in glob.split("/")[:-1]:
        if any(c in part for c in "*?["):
            break
        parts.append(part)
    return "/".join(parts)


class Block:
    def __init__(self, line_no):
        self.line_no = line_no
        self.folders = []
        self.include = []
        self.exclude = []
        self.rules = []  # (allow, pattern, line_no)

    def governs(self, rel):
        return any(r.match(rel) for r in self.include) and not any(r.match(rel) for r in self.exclude)

    def verdict(self, include):
        """The rule that decides `include`, or None when no rule matches."""
        for allow, pattern, line_no in self.rules:
            if fnmatch.fnmatchcase(include, pattern):
                return allow, pattern, line_no
        return None


def parse_rules(text):
    blocks = []
    for line_no, raw in enumerate(text.splitlines(), start=1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("files:"):
            block = Block(line_no)
            globs = line[len("files:"):].split()
            if not globs:
                raise RulesError(f"line {line_no}: a files: line names no files")
            for glob in globs:
                if glob.startswith("!"):
                    block.exclude.append(path_glob_to_regex(glob[1:]))
                else:
                    block.include.append(path_glob_to_regex(glob))
                    block.folders.append(literal_folder(glob))
            if not block.include:
                raise RulesError(f"line {line_no}: a files: line only leaves files out")
            blocks.append(block)
            continue
        if not blocks:
            raise RulesError(f"line {line_no}: a rule before the first files: line")
        if line[0] not in "+-" or len(line) < 3 or line[1] not in '<"':
            raise RulesError(f'line {line_no}: a rule is +"pattern" or -<pattern>, not {line!r}')
        blocks[-1].rules.append((line[0] == "+", line[1:], line_no))
    if not blocks:
        raise RulesError("no files: block")
    return blocks


def includes_of(path):
    text = path.read_text(encoding="utf-8", errors="replace")
    for line_no, line in enumerate(text.splitlines(), start=1):
        m = INCLUDE_LINE.match(line)
        if m:
            yield line_no, m.group(1)


def sources(root, blocks):
    """The C and C++ files under the folders the rules govern. Links are not followed, so a build
    tree or an installed package linked into the tree is never read."""
    seen = set()
    for folder in sorted({f for b in blocks for f in b.folders}):
        top = root / folder
        if not top.is_dir():
            continue
        for dirpath, dirnames, filenames in os.walk(top, followlinks=False):
            dirnames.sort()
            for name in sorted(filenames):
                path = pathlib.Path(dirpath) / name
                if path.suffix in SOURCE_SUFFIXES and not path.is_symlink() and path not in seen:
                    seen.add(path)
                    yield path


def check(root, blocks, rules_name):
    problems = []
    for path in sources(root, blocks):
        rel = path.relative_to(root).as_posix()
        governing = [b for b in blocks if b.governs(rel)]
        if not governing:
            continue
        for line_no, include in includes_of(path):
            # A relative climb would reach any folder past every rule.
            if include.startswith('"') and ".." in include[1:-1].split("/"):
                problems.append(f"{rel}:{line_no}: #include {include} climbs out of its folder")
                continue
            for block in governing:
                decided = block.verdict(include)
                if decided and not decided[0]:
                    problems.append(
                        f"{rel}:{line_no}: #include {include} forbidden by -{decided[1]} "
                        f"({rules_name}:{decided[2]})")
                    break
    return problems


def main(argv):
    here = pathlib.Path(__file__).resolve().parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path, default=here.parent.parent)
    parser.add_argument("--rules", type=pathlib.Path, default=here / "rules.txt")
    args = parser.parse_args(argv)
    try:
        blocks = parse_rules(args.rules.read_text(encoding="utf-8"))
    except (OSError, RulesError) as e:
        print(f"{args.rules}: {e}", file=sys.stderr)
        return 2
    problems = check(args.root.resolve(), blocks, args.rules.name)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} forbidden include(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
