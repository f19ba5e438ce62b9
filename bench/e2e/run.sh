#!/usr/bin/env bash
# Runs the end-to-end dictation benchmark through the real application and keeps its results.
#   bench/e2e/run.sh latency [N=50]  [OUT_DIR]   table of p50/p95 per stage, CSV, and a plot (PNG)
#   bench/e2e/run.sh soak    [N=1000] [OUT_DIR]  RSS and descriptors every 100 dictations, lost ones;
#                                                memory maps at the samples in OUT_DIR/soak-smaps
# OUT_DIR defaults to build/relwithdebinfo/bench/e2e-results; the program is looked up in
# $ZN_BUILD_DIR/bench (default build/relwithdebinfo). The plot needs gnuplot (scripts/bootstrap).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${ZN_BUILD_DIR:-$root/build/relwithdebinfo}"
mode="${1:-}"
case "$mode" in
  latency) n="${2:-50}" ;;
  soak) n="${2:-1000}" ;;
  *) echo "usage: $0 latency|soak [N] [OUT_DIR]" >&2; exit 2 ;;
esac
out="${3:-$build/bench/e2e-results}"
mkdir -p "$out"
bench="$build/bench/dictation_e2e_bench"
[ -x "$bench" ] || { echo "$bench is missing: build the target dictation_e2e_bench" >&2; exit 2; }
export OMP_WAIT_POLICY=PASSIVE
csv="$out/dictation_$mode.csv"
status=0
extra=()
if [ "$mode" = soak ]; then
  # Memory maps and descriptor lists at the samples, for bench/e2e/smaps_diff.py.
  rm -rf "$out/soak-smaps" && mkdir -p "$out/soak-smaps"
  extra=(--smaps "$out/soak-smaps")
fi
"$bench" "$mode" "$n" "${extra[@]}" --csv "$csv" | tee "$out/dictation_$mode.txt" || status=$?

if [ "$mode" = latency ] && [ -s "$csv" ]; then
  if command -v gnuplot >/dev/null 2>&1; then
    gnuplot <<GP
set terminal pngcairo size 1000,600 font "DejaVu Sans,10"
set output "$out/dictation_latency.png"
set datafile separator ","
set key autotitle columnhead outside right
set title "Chord release to text in the window, per take (stacked by stage)"
set xlabel "take"
set ylabel "ms"
set style data histograms
set style histogram rowstacked
set style fill solid 0.85 border -1
set boxwidth 0.8
plot "$csv" using 2:xtic(int(\$1) % 5 == 0 ? stringcolumn(1) : "") title "tail", \
     "" using 3 title "inference", "" using 4 title "overhead", "" using 5 title "paste"
GP
    echo "Plot: $out/dictation_latency.png"
  else
    echo "gnuplot is missing (scripts/bootstrap installs it): no plot drawn" >&2
  fi
fi
exit "$status"
