#!/usr/bin/env bash
# Measures the real application on a private desktop (Xvfb, openbox, xcompmgr, a D-Bus session with an
# unlocked gnome-keyring, a PulseAudio server of its own; every data folder in a scratch folder, so caches
# are warm after the first start and no user file is touched):
#   start      from exec to both windows visible with both pages' first command answered, per start,
#              and to both windows' first screens painted (the sign-in screen or Home, and the pill at
#              rest: the first frame that shows them, as the shell logs it); beside it the floor: from
#              exec to a bare WebKitGTK window painting one line of text (webkit_floor, built beside
#              the benchmarks), started the same way, once before each start of the application, and
#              the painted figure's median as a multiple of the floor's
#   memory     resident memory (PSS) of the core process and of its web processes at idle, and the part
#              of it private to each (USS; PSS adds a share of every library and X server buffer)
#   idle CPU   CPU time of the core and its web processes over the idle window, as % of one core, in
#              all and per process, with the core's busiest threads by name
# With --base OTHER, a second build of the application (the one before a change) is measured in the same
# run: each run starts the floor and one build, then the floor and the other, the builds' order swapped
# from one run to the next, so both meet the same load; each figure is given for both. The machine's load
# average is printed with the figures.
# Reports figures only; it fails only when the application does not come up.
#   app_bench.sh ZANDREL [--base OTHER] [--runs N] [--idle SECONDS] [--floor WEBKIT_FLOOR]
set -euo pipefail
app="$1"; shift
runs=5; idle=60; base=""
floor="$(dirname "$app")/../../../bench/webkit_floor"
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --base) base="$2"; shift 2 ;;
    --idle) idle="$2"; shift 2 ;;
    --floor) floor="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"

scratch="$(mktemp -d /tmp/zandrel-bench-XXXXXX)"
pids=()
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
export XDG_CACHE_HOME="$scratch/cache" XDG_STATE_HOME="$scratch/state" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset SENTRY_DSN WAYLAND_DISPLAY PULSE_SERVER
export XDG_SESSION_TYPE=x11 ZANDREL_LOG="info,zandrel::commands=debug,zandrel_desktop_lib::shell=debug"

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$scratch/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 200); do [ -s "$scratch/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$scratch/display")"
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do xprop -root -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.05; done
xcompmgr >/dev/null 2>&1 &
pids+=($!)
dbus-daemon --session --nofork --print-address=4 4>"$scratch/bus" &
pids+=($!)
for _ in $(seq 200); do [ -s "$scratch/bus" ] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$scratch/bus")"
# A keyring of its own on that bus, unlocked, so the sign-in storage finds it and no prompt opens.
printf 'bench-keyring-pw' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do
  dbus-send --session --dest=org.freedesktop.DBus --print-reply /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
  sleep 0.05
done
export PULSE_RUNTIME_PATH="$scratch/pulse"
mkdir -p "$PULSE_RUNTIME_PATH"
# In the foreground, so the sound server stays in this script's process group and ends with it.
pulseaudio -n -F "$source_dir/tests/system/pulse.pa" --daemonize=no --exit-idle-time=-1 \
  --log-target=file:"$scratch/pulse.log" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done

now_ms() { date +%s%3N; }
ready() {
  grep -q "Command get_window_label from main answered" "$1" 2>/dev/null &&
    grep -q "Command get_window_label from dashboard answered" "$1" 2>/dev/null &&
    [ "$(xdotool search --onlyvisible --name '^Zandrel$' 2>/dev/null | wc -l)" -ge 2 ]
}
painted() {
  grep -q "the page of window main painted its first screen" "$1" 2>/dev/null &&
    grep -q "the page of window dashboard painted its first screen" "$1" 2>/dev/null
}
# The core and its web processes.
family() { echo "$1"; pgrep -P "$1" || true; }
pss_kb() { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
# Pages no other process maps (USS): what ending the process would give back.
uss_kb() { awk '/^Private_(Clean|Dirty):/ {kb += $2} END {print kb + 0}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
# One line a thread of process $1: its id, its name and its CPU ticks.
thread_ticks() {
  local t name ticks
  for t in /proc/"$1"/task/*; do
    name=$(tr ' ' '_' 2>/dev/null <"$t/comm") || continue
    ticks=$(awk '{print $14 + $15}' "$t/stat" 2>/dev/null) || continue
    [ -n "$name" ] && [ -n "$ticks" ] && printf '%s %s %s\n' "${t##*/}" "$name" "$ticks"
  done
  return 0
}

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
median() { local sorted; sorted=($(printf '%s\n' "$@" | sort -n)); echo "${sorted[$(( $# / 2 ))]}"; }
# The builds measured: "app", and "base" when one is given.
builds=(app)
declare -A binary=([app]="$app")
if [ -n "$base" ]; then builds+=(base); binary[base]="$base"; fi
declare -A starts=() paints=() last_log=() last_t0=()
floors=()
floor_ok=""
[ -x "$floor" ] && floor_ok=1
# One start of the floor, its figure added to floors.
start_floor() {
  [ -n "$floor_ok" ] || return 0
  local t0 painted_at
  t0=$(now_ms)
  if painted_at=$("$floor" 2>/dev/null); then floors+=($(( painted_at - t0 ))); else
    echo "  the floor program failed" >&2; floor_ok=""; floors=()
  fi
}
# One start of build $1 (run $2), ended once measured; its figures are added to its lists.
start_build() {
  local name="$1" run="$2" log t0 up="" drawn=""
  log="$scratch/$name.run$run.log"
  t0=$(now_ms)
  "${binary[$name]}" >"$log" 2>&1 &
  app_pid=$!
  for _ in $(seq 6000); do
    if [ -z "$up" ] && ready "$log"; then up=$(( $(now_ms) - t0 )); fi
    if [ -z "$drawn" ] && painted "$log"; then drawn=$(( $(now_ms) - t0 )); fi
    [ -n "$up" ] && [ -n "$drawn" ] && break
    [ -n "$up" ] && [ $(( $(now_ms) - t0 - up )) -gt 10000 ] && break  # no painting logged
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.005
  done
  [ -n "$up" ] || { echo "the application ($name) did not come up:" >&2; cat "$log" >&2; exit 1; }
  starts[$name]="${starts[$name]:-} $up"
  # A build whose shell does not log its pages' painting has no painted figure.
  [ -n "$drawn" ] && paints[$name]="${paints[$name]:-} $drawn"
  last_log[$name]="$log"; last_t0[$name]="$t0"
  kill "$app_pid"; wait "$app_pid" || true; app_pid=""
}
load_before=$(loadavg)
for run in $(seq "$runs"); do
  order=("${builds[@]}")
  if [ ${#builds[@]} -gt 1 ] && [ $(( run % 2 )) -eq 0 ]; then order=(base app); fi
  for name in "${order[@]}"; do
    start_floor
    start_build "$name" "$run"
  done
done
echo "load average (1, 5, 15 min) before the starts: $load_before; after them: $(loadavg)"
if [ -x "$floor" ]; then
  if [ ${#floors[@]} -gt 0 ]; then
    echo "floor, a bare WebKitGTK window painting one line (ms): ${floors[*]}; median $(median "${floors[@]}") ms"
  fi
else
  echo "(no floor figure: $floor is not built)"
fi
# Where a start spent its time, from its log's timestamps (ms after the exec).
log_ms() {  # log_ms LOG TEXT: the time of the first line holding TEXT, in ms since the epoch
  local stamp
  stamp=$(grep -m1 -F "$2" "$1" | sed -n 's/^\[\([^ ]*\) .*/\1/p')
  [ -n "$stamp" ] && date -d "$stamp" +%s%3N
}
for name in "${builds[@]}"; do
  echo "$name (${binary[$name]}):"
  set -- ${starts[$name]}
  echo "  start to both windows shown and answered (ms), $runs starts: $*"
  echo "    median $(median "$@") ms (the first start has cold caches)"
  [ -n "${paints[$name]:-}" ] &&
    echo "  start to both first screens painted (ms): ${paints[$name]# }; median $(median ${paints[$name]}) ms"
  if [ ${#floors[@]} -gt 0 ]; then
    for figure in answered painted; do
      if [ "$figure" = answered ]; then set -- ${starts[$name]}; else set -- ${paints[$name]:-}; fi
      [ $# -gt 0 ] && awk -v a="$(median "$@")" -v f="$(median "${floors[@]}")" -v n="$figure" \
        'BEGIN { printf "  both pages %s / floor, medians: %.2f\n", n, a / f }'
    done
  fi
  printf '  last start, ms after the exec:'
  for stage in "Starting Zandrel Desktop" "initializing" "Audio capture initialized" "Widget pill pre-positioned" \
               "System tray setup complete" "desktop app initialized successfully" "get_window_label from main answered" \
               "get_window_label from dashboard answered" "init_auth from dashboard answered" \
               "check_session from dashboard answered" "not shown by its page" "pill visible=true" \
               "window main painted" "window dashboard painted"; do
    if at=$(log_ms "${last_log[$name]}" "$stage"); then printf ' %s %d;' "$stage" $(( at - last_t0[$name] )); fi
  done
  echo
done

hz=$(getconf CLK_TCK)
# Memory and CPU of the running application over the idle window.
measure_idle() {
  sleep 3  # let the pages settle
  local core_kb web_kb before after core_uss web_uss
  core_kb=$(pss_kb "$app_pid")
  core_uss=$(uss_kb "$app_pid")
  web_kb=0; web_uss=0
  local each=""
  for p in $(pgrep -P "$app_pid" || true); do
    web_kb=$(( web_kb + $(pss_kb "$p") ))
    web_uss=$(( web_uss + $(uss_kb "$p") ))
    each="$each $(cat "/proc/$p/comm" 2>/dev/null) $(( $(pss_kb "$p") / 1024 ));"
  done
  echo "  memory at idle (PSS): core $(( core_kb / 1024 )) MB, web processes $(( web_kb / 1024 )) MB," \
       "whole application $(( (core_kb + web_kb) / 1024 )) MB"
  echo "    private to each process (USS): core $(( core_uss / 1024 )) MB, web processes $(( web_uss / 1024 )) MB," \
       "whole application $(( (core_uss + web_uss) / 1024 )) MB"
  echo "    per web process (MB):$each"
  # The core's largest shares, by mapping (its own heap, the libraries, the GPU driver, ...).
  awk '/^[0-9a-f]+-[0-9a-f]+ / { name = ($6 == "" ? "[anonymous]" : $6) } /^Pss:/ { pss[name] += $2 }
       END { for (n in pss) if (pss[n] >= 2048) printf "%d %s\n", pss[n] / 1024, n }' "/proc/$app_pid/smaps" 2>/dev/null |
    sort -rn | head -n 8 | awk '{ printf "    core %s MB %s\n", $1, $2 }'
  local procs before after p
  procs=$(family "$app_pid")
  # Per process and per thread of the core, to tell where the idle time goes.
  declare -A was
  for p in $procs; do was[$p]=$(cpu_ticks "$p"); done
  thread_ticks "$app_pid" >"$scratch/threads.before"
  sleep "$idle"
  before=0; after=0
  local split=""
  for p in $procs; do
    local now
    now=$(cpu_ticks "$p")
    before=$(( before + was[$p] )); after=$(( after + now ))
    split="$split $(cat "/proc/$p/comm" 2>/dev/null || echo gone) $(awk -v t=$(( now - was[$p] )) -v hz="$hz" -v s="$idle" 'BEGIN { printf "%.2f", 100 * t / hz / s }');"
  done
  awk -v t=$(( after - before )) -v hz="$hz" -v s="$idle" \
    'BEGIN { printf "  idle CPU over %d s: %.2f %% of one core\n", s, 100 * t / hz / s }'
  echo "    per process (% of one core):$split"
  thread_ticks "$app_pid" >"$scratch/threads.after"
  # The core's threads by name, summed (threads of one name, such as a pool's, together).
  awk -v hz="$hz" -v s="$idle" 'NR == FNR { was[$1] = $3; next }
       { d = $3 - (($1 in was) ? was[$1] : 0); by[$2] += d }
       END { for (n in by) if (by[n] > 0) printf "%.2f %s\n", 100 * by[n] / hz / s, n }' \
    "$scratch/threads.before" "$scratch/threads.after" | sort -rn | head -n 6 |
    awk '{ printf "    core thread %s: %s %%\n", $2, $1 }'
}

for name in "${builds[@]}"; do
  echo "$name, both windows shown (load average $(loadavg)):"
  "${binary[$name]}" >"$scratch/$name.idle.log" 2>&1 &
  app_pid=$!
  for _ in $(seq 6000); do
    ready "$scratch/$name.idle.log" && break
    kill -0 "$app_pid" 2>/dev/null || { cat "$scratch/$name.idle.log" >&2; exit 1; }
    sleep 0.005
  done
  measure_idle
  kill "$app_pid"; wait "$app_pid" || true; app_pid=""

  # In the tray: started at login, the dashboard stays hidden and only the pill shows.
  log="$scratch/$name.tray.log"
  "${binary[$name]}" --autostart >"$log" 2>&1 &
  app_pid=$!
  for _ in $(seq 6000); do
    grep -q "Command get_window_label from main answered" "$log" 2>/dev/null && break
    kill -0 "$app_pid" 2>/dev/null || { cat "$log" >&2; exit 1; }
    sleep 0.005
  done
  echo "$name, in the tray (dashboard hidden; load average $(loadavg)):"
  measure_idle
  kill "$app_pid"; wait "$app_pid" || true; app_pid=""
done
