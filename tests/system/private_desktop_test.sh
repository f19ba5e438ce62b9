#!/usr/bin/env bash
# scripts/run's private desktop with the real application on it, as `bash scripts/run` starts it on a
# machine without a display: the application keeps its account key in the desktop's own keyring at once
# (no wait for a password prompt, no fallback), both pages open their account storage without an error,
# and the dashboard lands on the sign-in screen. Every folder is redirected into one temporary folder,
# removed at the end; the private desktop ends its own processes.
#   private_desktop_test.sh SOURCE_DIR APPLICATION
set -euo pipefail

root=$1
app=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS PULSE_SERVER SENTRY_DSN
export ZANDREL_LOG=info,zandrel::commands=debug ZN_SCREENSHOT_DIR=$work/shots ZN_SCREENSHOT_EVERY=1

# The program the desktop runs: the application until the dashboard's sign-in check has answered and
# the screen had a moment to show it, then a quit.
cat >"$work/probe.sh" <<PROBE
"$app" >"$work/app.log" 2>&1 &
pid=\$!
for _ in \$(seq 1200); do
  grep -q 'Command check_session from dashboard answered' "$work/app.log" && break
  kill -0 \$pid 2>/dev/null || break
  sleep 0.1
done
sleep 3
import -window root "$work/screen.png" 2>/dev/null || true
kill \$pid 2>/dev/null || true
wait \$pid || true
PROBE

bash "$root/scripts/run-private-desktop" bash "$work/probe.sh" >"$work/desktop.log" 2>&1 || true

status=0
expect() {  # expect <text>: the application's log holds it
  grep -qF -- "$1" "$work/app.log" || { echo "missing from the application's log: $1" >&2; status=1; }
}
refuse() {  # refuse <text>: the application's log does not hold it
  if grep -qF -- "$1" "$work/app.log"; then echo "in the application's log: $1" >&2; status=1; fi
}
expect 'Command init_auth from dashboard answered ok'
expect 'Command init_auth from main answered ok'
expect 'Command check_session from dashboard answered ok'
refuse 'OS credential store unavailable'
refuse 'Failed to write Zandrel auth key'
refuse 'kept for this run only'
refuse 'Secret Service did not answer'
# The key went into the keyring, so nothing of it is in the account folder.
if ls "$XDG_CONFIG_HOME/com.orvakin.zandrel/auth_storage.key" >/dev/null 2>&1; then
  echo "a key file was written" >&2
  status=1
fi
if [[ $status -ne 0 ]]; then
  echo "--- application log" >&2
  cat "$work/app.log" >&2
  echo "--- private desktop" >&2
  cat "$work/desktop.log" >&2
fi
# The screen as the sign-in check left it, for a look.
if [[ -s $work/screen.png ]]; then cp "$work/screen.png" "${TMPDIR:-/tmp}/private_desktop_system_test.png"; fi
exit $status
