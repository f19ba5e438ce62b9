#!/usr/bin/env bash
# A tree passes the check only right after its stamp and only while it still matches the lockfile.
set -euo pipefail
tool="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT

package() {  # path version
  mkdir -p "$dir/$1"
  printf '{"name":"%s","version":"%s"}\n' "${1##*/}" "$2" >"$dir/$1/package.json"
}
cat >"$dir/package-lock.json" <<'JSON'
{"name":"t","lockfileVersion":3,"packages":{"":{"name":"t"},
 "node_modules/left":{"version":"1.0.0"},
 "node_modules/left/node_modules/pad":{"version":"2.1.0"},
 "node_modules/only-on-mac":{"version":"3.0.0","optional":true}}}
JSON
package node_modules/left 1.0.0
package node_modules/left/node_modules/pad 2.1.0

fails() {  # why...
  if node "$tool" check "$dir" --ignore-scripts 2>/dev/null; then echo "FAIL: passed although $*" >&2; exit 1; fi
}
passes() {
  node "$tool" check "$dir" --ignore-scripts || { echo "FAIL: refused a matching tree" >&2; exit 1; }
}

fails "nothing recorded an npm ci"
node "$tool" stamp "$dir" --ignore-scripts
passes
fails_without_args() { if node "$tool" check "$dir" 2>/dev/null; then echo "FAIL: other npm ci arguments" >&2; exit 1; fi; }
fails_without_args

package node_modules/left/node_modules/pad 2.2.0
fails "a nested package is at another version"
package node_modules/left/node_modules/pad 2.1.0
passes

rm -r "$dir/node_modules/left"
fails "a package is missing"
package node_modules/left 1.0.0
package node_modules/left/node_modules/pad 2.1.0
passes

sed -i 's/"2.1.0"/"2.1.1"/' "$dir/package-lock.json"
package node_modules/left/node_modules/pad 2.1.1
fails "the lockfile changed since the stamp"
node "$tool" stamp "$dir" --ignore-scripts
passes
echo "npm-tree: all cases as expected"
