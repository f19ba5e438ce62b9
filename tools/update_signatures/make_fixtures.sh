#!/usr/bin/env bash
# Writes the signed-update fixtures of the updater's tests with Debian's `minisign`: a key pair whose
# public half is kept (update.pub), a second public key (other.pub), a small payload, and its
# signatures in both forms minisign writes (prehashed, and the legacy one with -l). The secret keys
# are made without a password in a temporary folder and removed again.
#
#   tools/update_signatures/make_fixtures.sh core/tests/unit/shell/fixtures/updater
set -euo pipefail
out=${1:?usage: make_fixtures.sh OUTPUT_DIR}
command -v minisign >/dev/null || { echo "minisign is not installed (scripts/bootstrap installs it)" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

minisign -G -W -p "$out/update.pub" -s "$work/update.key" >/dev/null
minisign -G -W -p "$out/other.pub" -s "$work/other.key" >/dev/null

# About 3 KiB, so the download tests see several chunks.
for i in $(seq 1 120); do printf 'zandrel update payload line %03d\n' "$i"; done >"$out/payload.bin"

minisign -S -s "$work/update.key" -m "$out/payload.bin" -x "$out/payload.bin.minisig" \
  -t "timestamp:1797000000	file:payload.bin	prehashed" >/dev/null
minisign -S -l -s "$work/update.key" -m "$out/payload.bin" -x "$out/payload.bin.legacy.minisig" \
  -t "timestamp:1797000000	file:payload.bin	legacy" >/dev/null
