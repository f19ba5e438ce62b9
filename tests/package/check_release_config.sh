#!/usr/bin/env bash
# Configures the source tree as the package is built (the `package` preset: Release, no test suites)
# into a temporary folder, builds nothing, and checks what the build would do:
#   tests/package/check_release_config.sh SOURCE_DIR
# - the configuration succeeds with -DZN_BUILD_TESTS=OFF and compiles no test code (core/tests/,
#   tests/), the benchmarks that need the test support included;
# - no compile command hands the ONNX Runtime loader a path of the build tree;
# - every compile command has Debian's hardening flags and maps the source and build folders away, and
#   every executable and shared library is linked with full RELRO and -z now.
# A configuration takes seconds, so this runs with every test suite; check_deb.sh proves the same on a
# built package when asked.
set -euo pipefail
source_dir=$(cd "${1:?usage: check_release_config.sh SOURCE_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$source_dir" --preset package -B "$work/build" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; echo "check_release_config: the package configuration fails" >&2; exit 1; }

python3 - "$source_dir" "$work/build" <<'PY'
import json, re, sys
from pathlib import Path

source, build = sys.argv[1], sys.argv[2]
problems = []
commands = json.loads(Path(build, "compile_commands.json").read_text())
need = ["-fstack-protector-strong", "-D_FORTIFY_SOURCE=2", "-Wformat", "-Werror=format-security",
        f"-ffile-prefix-map={source}/=", f"-ffile-prefix-map={build}/="]
for entry in commands:
    file, args = entry["file"], entry["command"].split()
    rel = file[len(source) + 1:] if file.startswith(source + "/") else file
    if rel.startswith(("core/tests/", "tests/")):
        problems.append(f"{rel}: test code in a build without the tests")
    if any("SONOLITH_BUILD_TREE_RUNTIME" in a for a in args):
        problems.append(f"{rel}: compiled with the build tree's ONNX Runtime path")
    # A benchmark that uses the test support must not be built where there is none.
    if Path(file).is_file() and re.search(r'#include "support/', Path(file).read_text(errors="replace")) and \
            not any(a.startswith("-I") and a.rstrip("/").endswith("/core/tests") for a in args):
        problems.append(f"{rel}: includes the test support, which a build without the tests lacks")
    missing = [flag for flag in need if flag not in args]
    if missing:
        problems.append(f"{rel}: without {' '.join(missing)}")
ninja = Path(build, "build.ninja").read_text()
links = re.findall(r"^build ([^:]+): C(?:XX)?_(?:EXECUTABLE|SHARED_LIBRARY)_LINKER\S*.*\n((?:  .*\n)*)", ninja, re.M)
for target, block in links:
    flags = re.search(r"^  LINK_FLAGS = (.*)$", block, re.M)
    flags = flags.group(1).split() if flags else []
    for flag in ("-Wl,-z,relro", "-Wl,-z,now"):
        if flag not in flags:
            problems.append(f"{target}: linked without {flag}")
if not commands or not links:
    problems.append("the configuration compiles or links nothing")
for problem in problems[:40]:
    print(f"check_release_config: {problem}", file=sys.stderr)
if problems:
    sys.exit(1)
print(f"check_release_config: {len(commands)} compile commands and {len(links)} links as a package is built")
PY
