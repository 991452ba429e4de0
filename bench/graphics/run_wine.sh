#!/usr/bin/env bash
# The engine on Direct3D 11 under Wine next to a plain Direct3D 11 program
# (graphics_plain_bench) drawing the same quads, run in rounds on one
# virtual display (each round: the engine's program, then the plain one for
# each of its cases); prints each side's ms/frame per round and, per case,
# the ratio of frame times (engine / plain) over the rounds: median, min and
# max. The cases, 10^5 quads per frame each:
#   rectangles        graphics_batch_bench "one texture" / plain
#   state changes     "state change every 100" / plain every=100
#   sprites           assets_sprite_d3d_bench "plain" / plain sprites=1
#   rotated sprites   "rotated" / plain sprites=1 angle=30
# Both sides make the same passes per frame: clear a window-sized target
# with a depth buffer, draw into it, blit it to the back buffer of a
# two-buffer flip swap chain and present; both draw with the depth test off
# (the engine's 2D state; the plain program's ztest=1 leaves Direct3D 11's
# default depth state on, which drops the overlapping fragments before
# shading).
#   RUNS=5 FRAMES=20 bench/graphics/run_wine.sh
#   BENCH_DISPLAY=:211 ...   another display (an X server already running
#                            there is used as it is; boot the Wine prefix on
#                            it first)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build/windows}"
runs="${RUNS:-5}"
frames="${FRAMES:-20}"
batch="$build/tests/graphics/graphics_batch_bench.exe"
sprites="$build/tests/graphics/assets_sprite_d3d_bench.exe"
plain="$build/tests/graphics/graphics_plain_bench.exe"
[ -f "$batch" ] && [ -f "$sprites" ] && [ -f "$plain" ] || {
  echo "build the windows preset first (graphics_batch_bench assets_sprite_d3d_bench graphics_plain_bench)" >&2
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
# ms/frame of the first line starting with the given label.
ms() { awk -v label="$1" 'index($0, label) == 1 && /ms\/frame/ {
  for (i = 1; i <= NF; ++i) if ($i == "ms/frame") {print $(i - 1); exit}}'; }
passes=(offscreen=1 depth=1 swap=flip)
names=("rectangles" "state changes" "sprites" "rotated sprites")
declare -a e0 e1 e2 e3 p0 p1 p2 p3
for ((r = 0; r < runs; ++r)); do
  out="$(wine_run "$batch" "$frames")"
  e0+=("$(ms "one texture" <<<"$out")")
  e1+=("$(ms "state change every 100" <<<"$out")")
  p0+=("$(wine_run "$plain" "$frames" "${passes[@]}" | ms "plain Direct3D 11")")
  p1+=("$(wine_run "$plain" "$frames" "${passes[@]}" every=100 | ms "plain Direct3D 11")")
  out="$(wine_run "$sprites" "$frames")"
  e2+=("$(ms "plain " <<<"$out")")
  e3+=("$(ms "rotated" <<<"$out")")
  p2+=("$(wine_run "$plain" "$frames" "${passes[@]}" sprites=1 | ms "plain Direct3D 11")")
  p3+=("$(wine_run "$plain" "$frames" "${passes[@]}" sprites=1 angle=30 | ms "plain Direct3D 11")")
done
for c in 0 1 2 3; do
  declare -n e="e$c" p="p$c"
  echo "${names[$c]}:"
  printf "  %-16s %s\n" "engine ms/frame" "${e[*]}" "plain ms/frame" "${p[*]}"
  paste <(printf "%s\n" "${e[@]}") <(printf "%s\n" "${p[@]}") | awk '{printf "%.6f\n", $1 / $2}' | sort -g |
    awk '{v[NR] = $1} END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
         printf "  engine / plain frame time: median %.2f (min %.2f, max %.2f) over %d rounds\n", m, v[1], v[NR], NR}'
  unset -n e p
done
