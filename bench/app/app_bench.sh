#!/usr/bin/env bash
# Measures the real application on a private desktop (Xvfb, openbox, xcompmgr, a D-Bus session with an
# unlocked gnome-keyring, a PulseAudio server of its own; every data folder in a scratch folder, so caches
# are warm after the first start and no user file is touched), on two profiles, each start beside the
# floor: from exec to a bare WebKitGTK window painting one line of text (webkit_floor, built beside the
# benchmarks), started the same way once before each start of the application. The memory figures are set
# against another floor, the application's own layout with no application code (webkit_floor --layout:
# one GTK process, one web context so one network process, a see-through keep-above 220x50 view and an
# opaque 1024x700 one, each in a web process of its own, with the shell's WebKitGTK settings).
#   fresh      signed out, no model on disk (the first start): from exec to both windows visible with
#              both pages' first command answered, to both first screens painted (the sign-in screen
#              and the pill's static form, as the shell logs it), and to the pill painted alone
#   returning  a session stored against the loopback stand-in of the maker's service, the tone bundle
#              installed as the model (made once by returning_user, built beside the benchmarks, which
#              serves the stand-in while the bench runs): from exec to the pill's idle state painted,
#              the welcome screen painted, the dashboard's pages painted and Home painted with its
#              data (a script in the dashboard's page reports those; it also counts onboarding as done,
#              as it is for a returning user)
#   each figure as a median, and as the median of each start's figure over the floor started before it;
#   then, for each window's page, its steps in ms after its own navigation (its scripts run, its first
#   command answered, the pill shown, its first paint, its first screen painted: Home, for a returning
#   user's dashboard), as the page's clock and the core's log give them, and when that navigation
#   began after the exec
# Then, on the returning profile (signed in, a model installed):
#   memory     resident memory (PSS) of the core process and of each of its web processes, and the part
#              of it private to each (USS; PSS adds a share of every library and X server buffer); then,
#              where the bench runs as root, the whole application's pages counted once, and those of
#              them no other process maps (what its end gives back: the summed USS leaves out the pages
#              its own processes share, and falls while another instance runs beside it): with
#              both windows shown, in the tray (the dashboard closed with the window's close, after
#              --tray-wait seconds), and after a start with --autostart (the dashboard never shown); each
#              process (the core, the pill's web process, the dashboard's, the network process) and the
#              whole application beside the layout floor in the same state, measured just before the
#              build (its UI process stands against the core), with each process's thread count and the
#              core's threads by name
#   show       from the dashboard's show (a second start hands over to the first) to its current page
#              drawn again, from the tray; beside it the floor's fresh view (webkit_floor --again: a
#              new view, with its new web process, made in a running window, to its page painted), the
#              floor under a dashboard whose web process was given back while it was hidden
#   idle CPU   CPU time of the core and its web processes over the idle window, as % of one core, in
#              all and per process, with the core's busiest threads by name
#   soak       with --soak MINUTES: after --autostart, a dictation every 30 s (the chord held, the tone
#              bundle's speech played into the microphone) and the whole application's USS and PSS each
#              minute, with each process's USS (the core, then its helpers as under memory), so a
#              process that keeps growing shows apart from the warm-up of the first dictations; at its
#              end, what each process gained since the first minute and the whole against the floor; the
#              hour in the tray: app_bench.sh ZANDREL --runs 0 --soak 60 (CI runs none)
# With --base OTHER, a second build of the application (the one before a change) is measured in the same
# run: each run starts the floor and one build, then the floor and the other, the builds' order swapped
# from one run to the next, so both meet the same load; each figure is given for both. The machine's load
# average is printed with the figures.
# Every process runs on private copies of the big libraries (see copy_private below), so that what other
# programs on the machine share with it does not hide its pages.
# Reports figures only; it fails only when the application does not come up.
#   app_bench.sh ZANDREL [--base OTHER] [--runs N] [--idle SECONDS] [--tray-wait SECONDS] [--soak MINUTES]
#                [--floor WEBKIT_FLOOR] [--returning RETURNING_USER]
set -euo pipefail
app="$1"; shift
# The tray's wait outlasts the minute after which a hidden dashboard gives its web process back.
runs=5; idle=60; base=""; tray_wait=70; soak=0
floor="$(dirname "$app")/../../../bench/webkit_floor"
helper=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --base) base="$2"; shift 2 ;;
    --idle) idle="$2"; shift 2 ;;
    --tray-wait) tray_wait="$2"; shift 2 ;;
    --soak) soak="$2"; shift 2 ;;
    --floor) floor="$2"; shift 2 ;;
    --returning) helper="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -n "$helper" ] || helper="$(dirname "$floor")/returning_user"
tone="$(dirname "$floor")/../fixtures/parakeet/tone/tone-48k.wav"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"

scratch="$(mktemp -d /tmp/zandrel-bench-XXXXXX)"
pids=()
app_pid=""
floor_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  if [ -n "$floor_pid" ]; then kill "$floor_pid" 2>/dev/null || true; wait "$floor_pid" 2>/dev/null || true; fi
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

# Each profile has folders of its own; the desktop, bus, keyring and sound server are shared.
profile_env() {
  local d="$scratch/profile-$1"
  mkdir -p "$d/home" "$d/config" "$d/data" "$d/cache" "$d/state"
  echo "HOME=$d/home XDG_CONFIG_HOME=$d/config XDG_DATA_HOME=$d/data XDG_CACHE_HOME=$d/cache XDG_STATE_HOME=$d/state"
}
declare -A profile=()
profile[fresh]="$(profile_env fresh)"
paths=(fresh)
returning_dir="$scratch/returning"
opened="$returning_dir/opened.txt"
if [ -x "$helper" ]; then
  mkdir -m 700 -p "$returning_dir"  # private: the automation socket of the sign-in lives there
  returning_folders="$(profile_env returning)"
  # shellcheck disable=SC2086
  env $returning_folders "$helper" "$app" "$returning_dir" \
    >"$returning_dir/env" 2>"$returning_dir/errors" &
  pids+=($!)
  for _ in $(seq 3600); do
    grep -qx ready "$returning_dir/env" 2>/dev/null && break
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.05
  done
  if ! grep -qx ready "$returning_dir/env" 2>/dev/null; then
    echo "the returning user's profile could not be made:" >&2; cat "$returning_dir/errors" >&2; exit 1
  fi
  # In the dashboard's page of a returning start: onboarding counts as done, and the first frames of
  # the welcome screen, of the pages, of Home with its data and of the page shown again after the
  # window was hidden are reported (as the time since the epoch) through the stand-in browser.
  cat >"$returning_dir/page.js" <<'JS'
(() => {
  if (!window.__ZANDREL_SHELL__ || window.__ZANDREL_SHELL__.label !== "dashboard") return;
  try { localStorage.setItem("zandrel_onboarding_complete", "true"); } catch {}
  let next = 900000;
  const report = (path) => document.dispatchEvent(new CustomEvent("zandrel-request", { detail: JSON.stringify(
      { id: next++, kind: "shell", name: "opener.open_url", args: { url: "https://result.invalid/" + path } }) }));
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const stamp = () => Math.round(performance.timeOrigin + performance.now());
  const screens = [["welcome", '[data-testid="welcome-back"]'], ["pages", 'nav[aria-label="Pages"]'], ["home", "[data-first-screen]"]];
  const seen = new Set();
  const look = () => {
    for (const [name, selector] of screens) {
      if (seen.has(name) || !document.querySelector(selector)) continue;
      seen.add(name);
      void frames().then(() => report(name + "?at=" + stamp()));
    }
  };
  new MutationObserver(look).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-first-screen"] });
  look();
  // Hidden by the window's close, the page is shown again by the show that follows: the first frames
  // after it come back.
  let away = false;
  const leave = () => { if (seen.has("home")) away = true; };
  const back = () => {
    if (!away || document.visibilityState !== "visible") return;
    away = false;
    void frames().then(() => report("shown?at=" + stamp() + "&home=" + (document.querySelector("[data-first-screen]") ? 1 : 0)));
  };
  document.addEventListener("visibilitychange", () => (document.visibilityState === "visible" ? back() : leave()));
  window.addEventListener("blur", leave);
  window.addEventListener("focus", back);
})();
JS
  # In every window of both profiles: when its page's navigation began, when its scripts had run (the
  # document's DOMContentLoaded, which waits for the module scripts) and when it painted first (the
  # first contentful paint), read back as the page's own clock, so each start's steps can be told
  # apart from the exec's spread.
  cat >"$returning_dir/phases.js" <<'JS'
(() => {
  const label = window.__ZANDREL_SHELL__ && window.__ZANDREL_SHELL__.label;
  if (!label) return;
  let next = 910000;
  const report = (path) => document.dispatchEvent(new CustomEvent("zandrel-request", { detail: JSON.stringify(
      { id: next++, kind: "shell", name: "opener.open_url", args: { url: "https://result.invalid/" + path } }) }));
  // What the first paint may wait for, on the same clock: the page's own marks ("zandrel:" steps),
  // when its root first held something and its loading screen and first screen appeared (the frame
  // after), when the document had loaded and its faces were in, and when each file arrived.
  const seen = {};
  const at = (name) => { if (!(name in seen)) seen[name] = performance.now(); };
  const watch = () => {
    const root = document.getElementById("root");
    if (root && root.firstChild) at("dom");
    if (document.querySelector('[data-testid="sign-in-loading"]')) at("loading");
    if (document.querySelector("[data-first-screen]") && !("screen" in seen)) {
      at("screen");
      requestAnimationFrame(() => at("frame"));
    }
  };
  new MutationObserver(watch).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-first-screen"] });
  watch();
  window.addEventListener("load", () => at("load"), { once: true });
  if (document.fonts) document.fonts.ready.then(() => at("fonts"));
  const marks = () => {
    const list = performance.getEntriesByType("mark").filter((m) => m.name.startsWith("zandrel:"))
      .map((m) => m.name.slice(8) + ":" + Math.round(m.startTime));
    for (const name in seen) list.push(name + ":" + Math.round(seen[name]));
    for (const r of performance.getEntriesByType("resource")) {
      const file = r.name.replace(/^.*\//, "").replace(/-[A-Za-z0-9_-]{8}(\.[a-z0-9]+)$/, "$1");
      if (/\.(js|css|woff2?)$/.test(file)) list.push("file." + file + ":" + Math.round(r.responseEnd));
    }
    return list.join(",");
  };
  new PerformanceObserver((list, observer) => {
    const paint = list.getEntries().find((e) => e.name === "first-contentful-paint");
    if (!paint) return;
    observer.disconnect();
    const nav = performance.getEntriesByType("navigation")[0];
    const send = () => report("phases-" + label + "?origin=" + Math.round(performance.timeOrigin) +
        "&scripts=" + Math.round(nav ? nav.domContentLoadedEventStart : -1) + "&paint=" + Math.round(paint.startTime) +
        "&marks=" + marks());
    // Once the first screen's frame is in too (a second at most: a page may show something else).
    const due = performance.now() + 1000;
    const later = () => ("frame" in seen || performance.now() > due ? send() : setTimeout(later, 10));
    if (nav && nav.domContentLoadedEventStart > 0) later(); else document.addEventListener("DOMContentLoaded", later, { once: true });
  }).observe({ type: "paint", buffered: true });
})();
JS
  cat "$returning_dir/phases.js" >>"$returning_dir/page.js"
  phases=1
  profile[returning]="$returning_folders $(grep -v -x ready "$returning_dir/env" | tr '\n' ' ') ZANDREL_TEST_PAGE_SCRIPT=$returning_dir/page.js"
  # The fresh profile reports through the same stand-in browser (only its PATH: no service of its own).
  profile[fresh]="${profile[fresh]} $(grep -x 'PATH=.*' "$returning_dir/env") ZANDREL_TEST_PAGE_SCRIPT=$returning_dir/phases.js"
  paths+=(returning)
else
  echo "(no returning path: $helper is not built)"
fi
# The time of the page's report NAME in the last start, in ms since the epoch; empty while none.
reported() { sed -n "s|^https://result.invalid/$1?at=\([0-9]*\).*|\1|p" "$opened" 2>/dev/null | tail -n1; }
# Field $2 of window $1's phase report in the last start (origin: ms since the epoch; the others: ms
# after that); empty while none.
phase() { sed -n "s|^https://result.invalid/phases-$1?\(.*&\)\{0,1\}$2=\(-\{0,1\}[0-9]*\).*|\2|p" "$opened" 2>/dev/null | tail -n1; }
# Starts build $1 on profile $2 with the arguments after them, in the background (app_pid); its output to $log.
launch() {
  local bin="${binary[$1]}" on="$2"; shift 2
  : >"$opened" 2>/dev/null || true
  # shellcheck disable=SC2086
  env ${profile[$on]} "$bin" "$@" >"$log" 2>&1 &
  app_pid=$!
}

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
# Where a start spent its time, from its log's timestamps (ms after the exec).
log_ms() {  # log_ms LOG TEXT: the time of the first line holding TEXT, in ms since the epoch
  local stamp
  stamp=$(grep -m1 -F "$2" "$1" | sed -n 's/^\[\([^ ]*\) .*/\1/p')
  [ -n "$stamp" ] && date -d "$stamp" +%s%3N
}
log_ms_last() {  # the same for the last line holding TEXT
  local stamp
  stamp=$(grep -F "$2" "$1" | tail -n1 | sed -n 's/^\[\([^ ]*\) .*/\1/p')
  [ -n "$stamp" ] && date -d "$stamp" +%s%3N
}
# The builds measured: "app", and "base" when one is given.
builds=(app)
declare -A binary=([app]="$app")
if [ -n "$base" ]; then builds+=(base); binary[base]="$base"; fi
# Private copies of the big libraries the application and the floors map (WebKitGTK, JavaScriptCore,
# GTK, Mesa's software renderer and its LLVM, ONNX Runtime), and of each build with the runtime beside
# it, where it looks first: a page of a file that another program on the machine maps too (another
# instance under test, a browser) is private to neither, so with the system's files each process's USS
# rose and fell by megabytes with whatever else ran.
private="$scratch/private"
mkdir -p "$private/lib" "$private/dri"
copy_private() {  # copy_private FOLDER FILE...: copies under the files' own names (their sonames)
  local to="$1"; shift
  for f in "$@"; do [ -e "$f" ] && cp "$f" "$to/"; done
  return 0
}
# shellcheck disable=SC2046
copy_private "$private/lib" $(ldd "$app" | awk '/libwebkit2gtk|libjavascriptcoregtk|libgtk-3|libgdk-3/ { print $3 }') \
  $(ldconfig -p | awk '/libEGL_mesa.so.0 |libGLX_mesa.so.0 |libglapi.so.0 / { print $NF }' | sort -u)
for dri in /usr/lib/*/dri /usr/lib/dri; do
  [ -e "$dri/swrast_dri.so" ] || continue
  copy_private "$private/dri" "$dri/swrast_dri.so"
  # shellcheck disable=SC2046
  copy_private "$private/lib" $(ldd "$dri/swrast_dri.so" | awk '/libLLVM/ { print $3 }')
  break
done
export LD_LIBRARY_PATH="$private/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" LIBGL_DRIVERS_PATH="$private/dri"
for name in "${builds[@]}"; do
  bin="${binary[$name]}"
  mkdir -p "$private/$name"
  # Without its debug sections, which are never mapped: a tenth of the size.
  strip --strip-debug -o "$private/$name/$(basename "$bin")" "$bin" 2>/dev/null || cp "$bin" "$private/$name/"
  for runtime in "$(dirname "$bin")/libonnxruntime.so.1" "$(dirname "$bin")/../lib/zandrel/libonnxruntime.so.1" \
                 "$source_dir/third_party/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1"; do
    [ -e "$runtime" ] && { cp "$runtime" "$private/$name/"; break; }
  done
  binary[$name]="$private/$name/$(basename "$bin")"
done
# figures["build path figure"]: one value per start; ratios[...]: each over the floor before it.
declare -A figures=() ratios=() last_log=() last_t0=()
# steps["build path window step"]: one value per start, in ms after that window's navigation.
declare -A steps=()
declare -A mark_names=()  # mark_names["build path window"]: the names of the page's marks seen
phases="${phases:-}"  # set where the pages report their steps (with the returning user's stand-in)
floors=()
floor_pages=()  # the floor's page: ms from its navigation to painted
floor_navs=()   # and from the exec to its navigation
floor_ok=""
floor_ms=""
[ -x "$floor" ] && floor_ok=1
# One start of the floor, its figure added to floors and kept as floor_ms.
start_floor() {
  floor_ms=""
  [ -n "$floor_ok" ] || return 0
  local t0 painted_at navigation_at
  t0=$(now_ms)
  if read -r painted_at navigation_at < <("$floor" 2>/dev/null) && [ -n "$painted_at" ]; then
    floor_ms=$(( painted_at - t0 )); floors+=("$floor_ms")
    if [ "${navigation_at:--1}" -gt 0 ]; then
      floor_pages+=("$(( painted_at - navigation_at ))"); floor_navs+=("$(( navigation_at - t0 ))")
    fi
  else
    echo "  the floor program failed" >&2; floor_ok=""; floors=()
  fi
}
# Adds figure $4 (ms) of build $1 on path $2 under name $3, with its ratio to the floor before it.
add_figure() {
  [ -n "$4" ] || return 0
  figures["$1 $2 $3"]="${figures["$1 $2 $3"]:-} $4"
  [ -n "$floor_ms" ] && ratios["$1 $2 $3"]="${ratios["$1 $2 $3"]:-} $(awk -v a="$4" -v f="$floor_ms" 'BEGIN { printf "%.3f", a / f }')"
  return 0
}
# One start of build $1 (run $2) on path $3, ended once measured; its figures are added to its lists.
start_build() {
  local name="$1" run="$2" on="$3" t0 up="" drawn="" at
  log="$scratch/$name.$on.run$run.log"
  t0=$(now_ms)
  launch "$name" "$on"
  for _ in $(seq 6000); do
    if [ "$on" = fresh ]; then
      if [ -z "$up" ] && ready "$log"; then up=$(( $(now_ms) - t0 )); fi
      if [ -z "$drawn" ] && painted "$log"; then drawn=$(( $(now_ms) - t0 )); fi
      [ -n "$up" ] && [ -n "$drawn" ] && break
      [ -n "$up" ] && [ $(( $(now_ms) - t0 - up )) -gt 10000 ] && break  # no painting logged
    else
      if [ -z "$up" ] && ready "$log"; then up=$(( $(now_ms) - t0 )); fi
      [ -n "$(reported home)" ] && painted "$log" && break
      [ $(( $(now_ms) - t0 )) -gt 30000 ] && break
    fi
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.005
  done
  [ -n "$up" ] || { echo "the application ($name, $on) did not come up:" >&2; cat "$log" >&2; exit 1; }
  add_figure "$name" "$on" answered "$up"
  # A build whose shell does not log its pages' painting has no painted figure.
  [ -n "$drawn" ] && add_figure "$name" "$on" "both painted" "$drawn"
  at=$(log_ms "$log" "window main painted") && add_figure "$name" "$on" "pill painted" $(( at - t0 ))
  if [ "$on" = returning ]; then
    for figure in welcome pages home; do
      at=$(reported "$figure") && [ -n "$at" ] && add_figure "$name" "$on" "$figure painted" $(( at - t0 ))
    done
  fi
  add_steps "$name" "$on" "$t0"
  last_log["$name $on"]="$log"; last_t0["$name $on"]="$t0"
  kill "$app_pid"; wait "$app_pid" || true; app_pid=""
}
# The steps of each page of the last start of build $1 on path $2 (exec at $3), from its phase report
# and the core's log, each in ms after that page's navigation.
add_steps() {
  local win origin value at step text
  [ -n "$phases" ] || return 0
  for win in main dashboard; do
    for _ in $(seq 200); do [ -n "$(phase "$win" origin)" ] && break; sleep 0.01; done
    origin=$(phase "$win" origin)
    [ -n "$origin" ] || continue
    steps["$1 $2 $win navigation"]="${steps["$1 $2 $win navigation"]:-} $(( origin - $3 ))"
    for step in scripts paint; do
      value=$(phase "$win" "$step")
      [ -n "$value" ] && [ "$value" -ge 0 ] && steps["$1 $2 $win $step"]="${steps["$1 $2 $win $step"]:-} $value"
    done
    # The page's marks, each under its own name.
    for value in $(sed -n "s|^https://result.invalid/phases-$win?.*&marks=\([^&]*\).*|\1|p" "$opened" 2>/dev/null | tail -n1 | tr ',' ' '); do
      step="mark ${value%%:*}"
      case " ${mark_names["$1 $2 $win"]:-} " in *" ${value%%:*} "*) ;; *) mark_names["$1 $2 $win"]="${mark_names["$1 $2 $win"]:-} ${value%%:*}" ;; esac
      steps["$1 $2 $win $step"]="${steps["$1 $2 $win $step"]:-} ${value#*:}"
    done
    for step in answered shown painted; do
      case "$step" in
        answered) text="from $win answered" ;;
        shown) [ "$win" = main ] || continue; text="Widget window show requested by frontend" ;;
        painted) text="the page of window $win painted" ;;
      esac
      at=$(log_ms "$log" "$text") && steps["$1 $2 $win $step"]="${steps["$1 $2 $win $step"]:-} $(( at - origin ))"
    done
  done
  return 0
}
load_before=$(loadavg)
for run in $(seq "$runs"); do
  order=("${builds[@]}")
  if [ ${#builds[@]} -gt 1 ] && [ $(( run % 2 )) -eq 0 ]; then order=(base app); fi
  for on in "${paths[@]}"; do
    for name in "${order[@]}"; do
      start_floor
      start_build "$name" "$run" "$on"
    done
  done
done
echo "load average (1, 5, 15 min) before the starts: $load_before; after them: $(loadavg)"
if [ -x "$floor" ]; then
  if [ ${#floors[@]} -gt 0 ]; then
    echo "floor, a bare WebKitGTK window painting one line (ms): ${floors[*]}; median $(median "${floors[@]}") ms"
    if [ ${#floor_pages[@]} -gt 0 ]; then
      echo "  the floor's page painted $(median "${floor_pages[@]}") ms after its navigation (median)," \
           "its navigation $(median "${floor_navs[@]}") ms after the exec"
    fi
  fi
else
  echo "(no floor figure: $floor is not built)"
fi
for name in "${builds[@]}"; do
  [ "$runs" -gt 0 ] || break
  echo "$name (${binary[$name]}), $runs starts of each path (the first start has cold caches):"
  for on in "${paths[@]}"; do
    echo "  $on profile, ms after the exec: median (each start) / median of each start over the floor before it"
    for figure in answered "both painted" "pill painted" "welcome painted" "pages painted" "home painted"; do
      key="$name $on $figure"
      [ -n "${figures[$key]:-}" ] || continue
      set -- ${figures[$key]}
      line="    $figure: $(median "$@") ms ($*)"
      if [ -n "${ratios[$key]:-}" ]; then
        set -- ${ratios[$key]}
        line="$line; $(median "$@")x the floor"
      fi
      echo "$line"
    done
    for win in main dashboard; do
      [ -n "${steps[$name $on $win navigation]:-}" ] || continue
      [ "$win" = main ] && line="    the pill's page, ms after its navigation (median):" || line="    the dashboard's page, ms after its navigation (median):"
      for step in "scripts:scripts run" "answered:first command answered" "shown:shown" "paint:first paint" "painted:painted"; do
        key="$name $on $win ${step%%:*}"
        [ -n "${steps[$key]:-}" ] && line="$line ${step#*:} $(median ${steps[$key]});"
      done
      echo "$line its navigation $(median ${steps[$name $on $win navigation]}) ms after the exec"
      # The page's marks, in the order of their medians.
      [ -n "${mark_names[$name $on $win]:-}" ] || continue
      for mark in ${mark_names[$name $on $win]}; do
        echo "$(median ${steps[$name $on $win mark $mark]}) $mark"
      done | sort -n | awk '{ line = line sprintf(" %s %s;", $2, $1) } END { print "      its marks, ms after its navigation (median):" line }'
    done
    [ -n "${last_log[$name $on]:-}" ] || continue
    printf '    last start, ms after the exec:'
    for stage in "Starting Zandrel Desktop" "initializing" "Audio capture initialized" "Widget pill pre-positioned" \
                 "System tray setup complete" "desktop app initialized successfully" "get_window_label from main answered" \
                 "get_window_label from dashboard answered" "init_auth from dashboard answered" \
                 "check_session from dashboard answered" "any_model_downloaded from main answered" \
                 "get_statistics from dashboard answered" "not shown by its page" "pill visible=true" \
                 "window main mapped" "window main painted" "window dashboard painted"; do
      if at=$(log_ms "${last_log[$name $on]}" "$stage"); then printf ' %s %d;' "$stage" $(( at - last_t0[$name $on] )); fi
    done
    echo
  done
done

hz=$(getconf CLK_TCK)
# The processes of the group rooted at $1 (the application, or the floor), one line each: its role and
# its id. The root is the core (the floor's UI process); the web processes come in the order they
# started: the pill's view is made first, so its process is "pill" and any later one (the dashboard's,
# or one made again) "dashboard".
roles() {
  local p comm web=0
  echo "core $1"
  for p in $(for c in $(pgrep -P "$1"); do
               printf '%s %s\n' "$(sed 's/.*) //' "/proc/$c/stat" 2>/dev/null | awk '{print $20}')" "$c"
             done | sort -n | awk '{print $2}'); do
    comm=$(cat "/proc/$p/comm" 2>/dev/null) || continue
    case "$comm" in
      WebKitNetworkPr*) echo "network $p" ;;
      WebKitWebProces*) web=$(( web + 1 )); if [ "$web" -eq 1 ]; then echo "pill $p"; else echo "dashboard $p"; fi ;;
      *) echo "$(tr ' ' '_' <<<"$comm") $p" ;;
    esac
  done
}
# One line a role of the group rooted at $1: the role, its PSS and USS (kB) and its threads, processes
# of one role summed; then "whole" for the group.
memory_lines() {
  local role p
  while read -r role p; do
    printf '%s %s %s %s\n' "$role" "$(pss_kb "$p")" "$(uss_kb "$p")" "$(ls "/proc/$p/task" 2>/dev/null | wc -l)"
  done < <(roles "$1") |
    awk '{ if (!($1 in pss)) order[n++] = $1; pss[$1] += $2; uss[$1] += $3; th[$1] += $4; tp += $2; tu += $3; tt += $4 }
         END { for (i = 0; i < n; i++) print order[i], pss[order[i]], uss[order[i]], th[order[i]]; print "whole", tp, tu, tt }'
}
# The largest mappings of the root of group $1 (the core, the floor's UI process) and of its pill's web
# process (their own heap, the libraries, the GPU driver, ...), by the part private to the process (USS),
# its share (PSS) beside it: a library's PSS grows when another process that mapped it ends, its USS only
# with what the process itself holds, which is what to set against the same mapping in the floor.
largest_mappings() {
  local role p
  while read -r role p; do
    case "$role" in core | pill) ;; *) continue ;; esac
    awk '/^[0-9a-f]+-[0-9a-f]+ / { name = ($6 == "" ? "[anonymous]" : $6); sub(".*/", "", name) }
         /^Pss:/ { pss[name] += $2 } /^Private_(Clean|Dirty):/ { uss[name] += $2 }
         END { for (n in pss) if (pss[n] >= 2048 || uss[n] >= 1024) printf "%d %d %s\n", uss[n] / 1024, pss[n] / 1024, n }' \
      "/proc/$p/smaps" 2>/dev/null | sort -rn | head -n 8 | awk -v r="$role" '{ printf "    %s %s MB USS (%s MB PSS) %s\n", r, $1, $2, $3 }'
  done < <(roles "$1")
}
# The pages of the group rooted at $1 counted once (app_memory.py; needs root): "RESIDENT_KB UNIQUE_KB",
# empty where it cannot read them.
pages_once() { python3 "$source_dir/bench/app/app_memory.py" $(family "$1") 2>/dev/null || true; }
# The layout floor's figures by state (shown, tray, autostart): memory_lines and pages_once.
declare -A floor_memory=() floor_once=() floor_maps=()
# Memory of the running application (state $1: shown, tray or autostart), per process, then each process
# beside the floor's in the same state.
measure_memory() {
  local lines once
  lines=$(memory_lines "$app_pid")
  once=$(pages_once "$app_pid")
  awk '{ printf "%s%s %d/%d", (NR == 1 ? "" : "; "), ($1 == "whole" ? "whole application" : $1), $2 / 1024, $3 / 1024 }
       END { print "" }' <<<"$lines" | sed 's/^/  memory, PSS\/USS (MB): /'
  if [ -n "$once" ]; then
    read -r resident unique <<<"$once"
    echo "    each page counted once (MB): resident $(( resident / 1024 )), mapped by no other process $(( unique / 1024 ))"
  fi
  [ -n "${floor_memory[$1]:-}" ] || return 0
  echo "    against the layout floor in the same state (application/floor):"
  # Both groups' lines, the floor's first; a role the floor lacks stands against nothing.
  awk 'NR == FNR { fp[$1] = $2; fu[$1] = $3; ft[$1] = $4; next }
       { role = ($1 == "core" ? "core (floor: its UI process)" : $1 == "whole" ? "whole application" : $1)
         line = sprintf("      %s: USS %d/%d MB (%+d), PSS %d/%d MB, threads %d/%d", role, $3 / 1024, fu[$1] / 1024,
                        ($3 - fu[$1]) / 1024, $2 / 1024, fp[$1] / 1024, $4, ft[$1])
         if ($1 == "whole" && fu[$1] > 0) line = line sprintf("; %.2fx the floor (USS), %.2fx (PSS)", $3 / fu[$1], $2 / fp[$1])
         print line }' <(echo "${floor_memory[$1]}") - <<<"$lines"
  if [ -n "$once" ] && [ -n "${floor_once[$1]:-}" ]; then
    local f_resident f_unique
    read -r f_resident f_unique <<<"${floor_once[$1]}"
    echo "      each page counted once: resident $(( resident / 1024 ))/$(( f_resident / 1024 )) MB," \
         "mapped by no other process $(( unique / 1024 ))/$(( f_unique / 1024 )) MB"
  fi
}
# Waits for line $2 in the layout floor's output $1; fails where the floor ended or took 60 s.
floor_said() {
  for _ in $(seq 3000); do
    grep -qx "$2" "$1" 2>/dev/null && return 0
    kill -0 "$floor_pid" 2>/dev/null || return 1
    sleep 0.02
  done
  return 1
}
floor_stop() { kill "$floor_pid" 2>/dev/null || true; wait "$floor_pid" 2>/dev/null || true; floor_pid=""; }
# The layout floor in the states the application is measured in, each after the same wait: both views
# shown; the dashboard's window hidden --tray-wait seconds before; and, started again, the dashboard
# never shown, --tray-wait seconds after the start.
measure_floor() {
  floor_memory=(); floor_once=(); floor_maps=()
  [ -x "$floor" ] || return 0
  local out="$scratch/floor-layout.out" state
  : >"$out"
  "$floor" --layout >"$out" 2>"$scratch/floor-layout.err" &
  floor_pid=$!
  if ! floor_said "$out" ready; then
    echo "(the layout floor did not come up: $(tail -n3 "$scratch/floor-layout.err" | tr '\n' ' '))"; floor_stop; return 0
  fi
  sleep 3  # as the application's pages are left to settle
  floor_memory[shown]=$(memory_lines "$floor_pid"); floor_once[shown]=$(pages_once "$floor_pid")
  floor_maps[shown]=$(largest_mappings "$floor_pid")
  kill -USR1 "$floor_pid"
  if floor_said "$out" hidden; then
    sleep "$tray_wait"
    floor_memory[tray]=$(memory_lines "$floor_pid"); floor_once[tray]=$(pages_once "$floor_pid")
    floor_maps[tray]=$(largest_mappings "$floor_pid")
  fi
  floor_stop
  : >"$out"
  "$floor" --layout --dashboard-hidden >"$out" 2>>"$scratch/floor-layout.err" &
  floor_pid=$!
  if floor_said "$out" ready; then
    sleep "$tray_wait"
    floor_memory[autostart]=$(memory_lines "$floor_pid"); floor_once[autostart]=$(pages_once "$floor_pid")
    floor_maps[autostart]=$(largest_mappings "$floor_pid")
  fi
  floor_stop
  echo "layout floor (load average $(loadavg)), PSS/USS MB and threads of each process:"
  for state in shown tray autostart; do
    [ -n "${floor_memory[$state]:-}" ] || continue
    awk -v s="$state" '{ printf "%s%s %d/%d %d", (NR == 1 ? "  " s ": " : "; "), ($1 == "core" ? "UI process" : $1), $2 / 1024, $3 / 1024, $4 }
                       END { print "" }' <<<"${floor_memory[$state]}"
    if [ -n "${floor_maps[$state]:-}" ]; then sed 's/^    core /    UI process /' <<<"${floor_maps[$state]}"; fi
  done
}
# Memory (state $1, as for measure_memory) and CPU of the running application over the idle window.
measure_idle() {
  measure_memory "$1"
  # The core's threads by name (a pool's threads share the name of the thread that made them).
  cat /proc/"$app_pid"/task/*/comm 2>/dev/null | tr ' ' '_' | sort | uniq -c | sort -rn | head -n 6 | awk '{ line = line sprintf("%s %s x%d", (NR == 1 ? "" : ","), $2, $1) } END { print "    core threads by name:" line }'
  largest_mappings "$app_pid"
  local procs p
  procs=$(family "$app_pid")
  # Per process and per thread of the core, to tell where the idle time goes.
  declare -A was
  for p in $procs; do was[$p]=$(cpu_ticks "$p"); done
  thread_ticks "$app_pid" >"$scratch/threads.before"
  sleep "$idle"
  local before=0 after=0 split=""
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
wait_log() {  # wait_log TEXT SECONDS: until the running start's log holds TEXT
  for _ in $(seq $(( $2 * 50 ))); do
    grep -q -F "$1" "$log" 2>/dev/null && return 0
    kill -0 "$app_pid" 2>/dev/null || { cat "$log" >&2; exit 1; }
    sleep 0.02
  done
  return 1
}
dashboard_window() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Zandrel$' 2>/dev/null); do
    [ "$(xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')" -ge 800 ] 2>/dev/null && { echo "$id"; return; }
  done
}
# One dictation: the chord held, the tone's speech played into the microphone, the chord let go.
dictate() {
  xdotool keydown Control_L Shift_L
  sleep 0.3
  paplay --device=micfeed "$tone" 2>/dev/null || true
  xdotool keyup Shift_L Control_L
}

on=fresh
[ -n "${profile[returning]:-}" ] && on=returning
# The first start of a layout after the desktop came up held 5 MB more in its pill's web process than
# every later one; one start of the floor, and of each build where no start ran above, is left out.
if [ -x "$floor" ]; then
  : >"$scratch/floor-layout.out"
  "$floor" --layout >"$scratch/floor-layout.out" 2>/dev/null &
  floor_pid=$!
  floor_said "$scratch/floor-layout.out" ready || true
  floor_stop
fi
if [ "$runs" -eq 0 ]; then
  for name in "${builds[@]}"; do
    log="$scratch/$name.warm.log"
    launch "$name" "$on"
    wait_log "the page of window dashboard painted" 60 || true
    kill "$app_pid"; wait "$app_pid" || true; app_pid=""
  done
fi
for name in "${builds[@]}"; do
  # The floor just before each build, so that both meet the same load.
  measure_floor
  log="$scratch/$name.idle.log"
  launch "$name" "$on"
  wait_log "the page of window dashboard painted" 60 || true
  sleep 3  # let the pages settle
  echo "$name, $on profile, both windows shown (load average $(loadavg)):"
  measure_idle shown

  # Closed to the tray with the window's own close (the window manager's close asks as the button does).
  id=$(dashboard_window)
  if [ -n "$id" ]; then
    xdotool windowactivate --sync "$id" key --clearmodifiers alt+F4 2>/dev/null || true
    if wait_log "Dashboard window hidden (close intercepted)" 10; then
      sleep "$tray_wait"
      echo "$name, in the tray (the dashboard closed $tray_wait s before; load average $(loadavg)):"
      measure_idle tray
      again_ms=""
      [ -n "$floor_ok" ] && again_ms=$("$floor" --again 2>/dev/null || true)
      : >"$opened" 2>/dev/null || true
      t0=$(now_ms)
      env ${profile[$on]} "${binary[$name]}" >/dev/null 2>&1 &  # a second start shows the dashboard
      second=$!
      mapped=""
      drawn=""
      for _ in $(seq 1000); do
        [ -z "$mapped" ] && [ -n "$(dashboard_window)" ] && mapped=$(now_ms)
        # The page drawn again, or loaded again and drawn (a page whose web process was ended meanwhile).
        drawn=$(reported shown); [ -n "$drawn" ] || drawn=$(reported pages)
        [ -n "$mapped" ] && [ -n "$drawn" ] && break
        sleep 0.005
      done
      wait "$second" || true
      # The shell logs the window's map where it can; else the map as seen polling the X server.
      if at=$(log_ms_last "$log" "window dashboard mapped"); then mapped="$at"; fi
      if [ -n "$mapped" ] && [ -n "$drawn" ]; then
        what="not Home"
        grep -q 'shown?at=[0-9]*&home=1' "$opened" && what="Home with its data"
        [ -n "$(reported shown)" ] || what="its page loaded again: $(grep -o 'result.invalid/[a-z]*' "$opened" | sed 's|.*/||' | tr '\n' ' ')"
        echo "  shown again from the tray: its page drawn $(( drawn - mapped )) ms after the window's map" \
             "($(( drawn - t0 )) ms after the second start; $what)"
        # A page loaded again: its steps on its own clock, as at the starts.
        if [ -n "$(phase dashboard origin)" ]; then
          echo "    its page loaded again: navigation $(( $(phase dashboard origin) - mapped )) ms after the map; ms after" \
               "its navigation: scripts run $(phase dashboard scripts), first paint $(phase dashboard paint); its marks:" \
               "$(sed -n "s|^https://result.invalid/phases-dashboard?.*&marks=\([^&]*\).*|\1|p" "$opened" | tail -n1 |
                  tr ',' '\n' | awk -F: '{ print $2, $1 }' | sort -n | awk '{ printf "%s %s; ", $2, $1 }')"
        fi
        # A page whose web process was given back: its last frame covers the window until the page is in.
        covered=""
        if at=$(log_ms_last "$log" "window dashboard drew its last frame"); then
          covered=$(( at - mapped ))
          echo "    its last frame drawn over the window $covered ms after the map, until the page was in"
        fi
        if [ -n "$again_ms" ]; then
          line="    the floor's fresh view painted $again_ms ms after its making; the page"
          line="$line $(awk -v a=$(( drawn - mapped )) -v f="$again_ms" 'BEGIN { printf "%.2f", a / f }')x that"
          [ -n "$covered" ] && line="$line, its last frame $(awk -v a="$covered" -v f="$again_ms" 'BEGIN { printf "%.2f", a / f }')x"
          echo "$line"
        fi
        sleep 3
        measure_memory shown
      else
        echo "  (the dashboard did not show again, or its page did not report it)"
      fi
    else
      echo "$name: (the dashboard's close was not intercepted; no tray figures)"
    fi
  fi
  kill "$app_pid"; wait "$app_pid" || true; app_pid=""

  # Started at login: the dashboard stays hidden and only the pill shows.
  log="$scratch/$name.autostart.log"
  launch "$name" "$on" --autostart
  wait_log "the page of window main painted" 60 || true
  sleep "$tray_wait"
  echo "$name, $on profile, after --autostart (dashboard never shown, $tray_wait s after the start; load average $(loadavg)):"
  measure_idle autostart
  if [ "$soak" -gt 0 ]; then
    echo "  soak: a dictation every 30 s for $soak min; the whole application's memory each minute:"
    soak_end=$(( $(date +%s) + soak * 60 ))
    minute=0
    first=""
    while [ "$(date +%s)" -lt "$soak_end" ]; do
      dictate; sleep 28
      dictate; sleep 28
      minute=$(( minute + 1 ))
      lines=$(memory_lines "$app_pid")
      [ -n "$first" ] || first="$lines"
      printf '    min %d: %s (%s recordings started)\n' "$minute" \
        "$(awk '$1 == "whole" { w = sprintf("USS %d MB, PSS %d MB", $3 / 1024, $2 / 1024); next }
                { each = each sprintf(" %s %d", $1, $3 / 1024) } END { print w "; USS per process (MB):" each }' <<<"$lines")" \
        "$(grep -c -F "Command start_recording from main answered ok" "$log" || true)"
    done
    if [ -n "$first" ]; then
      echo "  soak: USS gained from minute 1 to minute $minute (MB):$(awk 'NR == FNR { was[$1] = $3; next }
          { printf " %s %+d;", $1, ($3 - was[$1]) / 1024 }' <(echo "$first") - <<<"$lines")"
    fi
    measure_memory autostart
  fi
  kill "$app_pid"; wait "$app_pid" || true; app_pid=""
done
