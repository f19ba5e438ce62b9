#!/usr/bin/env bash
# Runs keyring_faults_test's phases against a throw-away gnome-keyring on a private session bus: saved with
# the keyring open, then started with the login collection locked (through the Secret Service API), with
# no bus at all, and once more after the collection is unlocked with its password. Every folder the
# programs could touch is redirected into one temporary folder, removed at the end.
set -euo pipefail

bin=$1
here=$(dirname "$(readlink -f "$0")")
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
pids+=("$(sed -n 2p <<<"$out")")
bus=$(sed -n 1p <<<"$out")
printf 'test-keyring-pw' | DBUS_SESSION_BUS_ADDRESS=$bus \
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$work/keyring.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do
  if dbus-send --bus="$bus" --dest=org.freedesktop.DBus --print-reply /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    break
  fi
  sleep 0.05
done
collection=/org/freedesktop/secrets/collection/login
# Waits until the login collection's Locked property reads $1: the daemon owns its name before it has
# made and unlocked that collection from the password on its input, and each phase below expects the
# state the step before it set.
collection_locked() {
  for _ in $(seq 1 200); do
    if dbus-send --bus="$bus" --dest=org.freedesktop.secrets --print-reply $collection \
        org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null |
        grep -q "boolean $1"; then
      return 0
    fi
    sleep 0.05
  done
  echo "the login collection's Locked property never read $1" >&2
  return 1
}
collection_locked false

export ZN_TEST_KEYRING=1 ZN_TEST_STATE_DIR=$work/state
export LSAN_OPTIONS="suppressions=$here/../auth/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export ASAN_OPTIONS="fast_unwind_on_malloc=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
mkdir -p "$ZN_TEST_STATE_DIR"

phase() { env DBUS_SESSION_BUS_ADDRESS="$1" "$bin" --gtest_filter="KeyringFaults.$2"; }
phase "$bus" Saved
dbus-send --bus="$bus" --dest=org.freedesktop.secrets --print-reply /org/freedesktop/secrets \
  org.freedesktop.Secret.Service.Lock array:objpath:$collection >/dev/null
collection_locked true
phase "$bus" Locked
phase "unix:path=$work/no-bus-here" Absent
# Debian's interpreter: python3-dbus is installed for it.
DBUS_SESSION_BUS_ADDRESS=$bus /usr/bin/python3 "$here/unlock_keyring.py" $collection test-keyring-pw
phase "$bus" Reopened
