#!/usr/bin/env bash
# Runs tray_flood (built beside the benchmarks) on a private Xvfb display and a private D-Bus session,
# and removes both again:
#   bench/tray/tray_flood.sh build/relwithdebinfo/bench/tray_flood [--scale F] [--ids N]
set -euo pipefail
bench="$1"; shift
scratch="$(mktemp -d /tmp/zandrel-tray-flood-XXXXXX)"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$scratch/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 200); do [ -s "$scratch/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$scratch/display")"
dbus-daemon --session --nofork --print-address=4 4>"$scratch/bus" 2>/dev/null &
pids+=($!)
for _ in $(seq 200); do [ -s "$scratch/bus" ] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$scratch/bus")"
export NO_AT_BRIDGE=1 XDG_RUNTIME_DIR="$scratch" ZANDREL_LOG="${ZANDREL_LOG:-warn}"
chmod 700 "$scratch"
"$bench" "$@"
