#!/usr/bin/env bash
# The engine's batch on Direct3D 11 under Wine next to a plain Direct3D 11
# program drawing the same rectangles (graphics_plain_bench), run in pairs
# (engine, plain, engine, plain, ...) on one virtual display; prints each
# side's rectangles per second and the per-pair ratio of frame times
# (engine / plain): median, min and max.
# Both sides make the same passes per frame: clear a window-sized target
# with a depth buffer, draw the rectangles into it, blit it to the back
# buffer of a two-buffer flip swap chain and present.
#   RUNS=5 FRAMES=20 bench/graphics/run_wine.sh
#   BENCH_DISPLAY=:211 ...   another display (an X server already running
#                            there is used as it is)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build/windows}"
runs="${RUNS:-5}"
frames="${FRAMES:-20}"
engine="$build/tests/graphics/graphics_batch_bench.exe"
plain="$build/tests/graphics/graphics_plain_bench.exe"
[ -f "$engine" ] && [ -f "$plain" ] || {
  echo "build the windows preset first (cmake --build --preset windows)" >&2
  exit 1
}
display="${BENCH_DISPLAY:-:199}"
xvfb=""
if [ ! -e "/tmp/.X11-unix/X${display#:}" ]; then
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
fi
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true' EXIT
export DISPLAY="$display"
wine_run() { bash "$root/scripts/wine-run.sh" "$@" 2>/dev/null | tr -d '\r'; }
# ms/frame of the first line naming "one texture" (engine) or the only line (plain).
ms() { awk '/ms\/frame/ {for (i = 1; i <= NF; ++i) if ($i == "ms/frame") {print $(i - 1); exit}}'; }
e=() p=()
for ((r = 0; r < runs; ++r)); do
  e+=("$(wine_run "$engine" "$frames" | grep "one texture" | ms)")
  p+=("$(wine_run "$plain" "$frames" offscreen=1 depth=1 swap=flip | ms)")
done
printf "%-22s %s\n" "engine ms/frame" "${e[*]}" "plain ms/frame" "${p[*]}"
paste <(printf "%s\n" "${e[@]}") <(printf "%s\n" "${p[@]}") | awk '{printf "%.6f\n", $1 / $2}' | sort -g |
  awk '{v[NR] = $1} END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
       printf "engine / plain frame time: median %.2f (min %.2f, max %.2f) over %d pairs\n", m, v[1], v[NR], NR}'
