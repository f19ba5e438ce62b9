#!/usr/bin/env bash
# Runs the Secret Service tests against throw-away services, each phase a separate process:
#   - a gnome-keyring unlocked with a test password, on a private session bus;
#   - a private bus whose Secret Service is "activatable" but never appears (calls stall);
#   - no bus at all.
# Every folder the programs could touch is redirected into one temporary folder, removed at the end.
set -euo pipefail

bin=$1
work=$(mktemp -d)
pids=()
cleanup() {
  if [[ -s $work/stalled.pid ]]; then pids+=("$(cat "$work/stalled.pid")"); fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

start_bus() {  # start_bus <variable> <dbus-daemon options...>: sets the variable to the address
  local out
  out=$(dbus-daemon "${@:2}" --fork --print-address=1 --print-pid=1)
  pids+=("$(sed -n 2p <<<"$out")")
  printf -v "$1" '%s' "$(sed -n 1p <<<"$out")"
}

wait_for_name() {  # wait_for_name <bus address> <name>
  for _ in $(seq 1 200); do
    if dbus-send --bus="$1" --dest=org.freedesktop.DBus --print-reply /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$2" 2>/dev/null | grep -q 'boolean true'; then
      return 0
    fi
    sleep 0.05
  done
  echo "$2 did not appear on the test bus" >&2
  return 1
}

# 1. A real keyring.
start_bus keyring_bus --session
printf 'test-keyring-pw' | DBUS_SESSION_BUS_ADDRESS=$keyring_bus \
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$work/keyring.out" 2>&1 &
pids+=($!)
wait_for_name "$keyring_bus" org.freedesktop.secrets

# 2. A bus on which the Secret Service is activatable but never starts.
mkdir -p "$work/services"
cat >"$work/services/org.freedesktop.secrets.service" <<SERVICE
[D-BUS Service]
Name=org.freedesktop.secrets
Exec=$work/never-starts.sh
SERVICE
cat >"$work/never-starts.sh" <<STUB
#!/bin/sh
echo \$\$ >"$work/stalled.pid"
exec sleep 30
STUB
chmod +x "$work/never-starts.sh"
cat >"$work/stalled.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <servicedir>$work/services</servicedir>
  <limit name="service_start_timeout">10000</limit>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
start_bus stalled_bus --config-file="$work/stalled.conf"

export ZN_TEST_KEYRING=1 ZN_TEST_STATE_DIR=$work/state
# Sanitizer builds: ignore a leak inside GLib itself (see lsan.supp).
# Full stacks are needed to see that frame: GLib is built without frame pointers.
export LSAN_OPTIONS="suppressions=$(dirname "$(readlink -f "$0")")/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export ASAN_OPTIONS="fast_unwind_on_malloc=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
mkdir -p "$ZN_TEST_STATE_DIR"

status=0
run() { "$@" || status=1; }

# Phases that share the keyring run one after the other; the restart test spans two processes.
run env DBUS_SESSION_BUS_ADDRESS="$keyring_bus" "$bin" --gtest_filter='Keyring.*'
if "$bin" --gtest_list_tests | grep -q '^SessionRestart\.'; then
  run env DBUS_SESSION_BUS_ADDRESS="$keyring_bus" "$bin" --gtest_filter='SessionRestart.Write'
  run env DBUS_SESSION_BUS_ADDRESS="$keyring_bus" "$bin" --gtest_filter='SessionRestart.ReadAfterRestart'
  # The key is the keyring entry's password, as any Secret Service client sees it.
  key_text=$(DBUS_SESSION_BUS_ADDRESS=$keyring_bus secret-tool lookup service com.orvakin.zandrel account auth-storage-key)
  if [[ ${#key_text} -ne 43 ]]; then echo "keyring entry holds ${#key_text} characters, expected 43" >&2; status=1; fi
fi
run env DBUS_SESSION_BUS_ADDRESS="$stalled_bus" "$bin" --gtest_filter='StalledService.*'
run "$bin" --gtest_filter='NoBus.*'
# Locking the keyring is final: nothing unlocks it again without a prompt.
dbus-send --bus="$keyring_bus" --dest=org.freedesktop.secrets --print-reply /org/freedesktop/secrets \
  org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >/dev/null
run env DBUS_SESSION_BUS_ADDRESS="$keyring_bus" "$bin" --gtest_filter='LockedKeyring.*'
exit $status
