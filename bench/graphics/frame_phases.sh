#!/usr/bin/env bash
# The fixed cost of an almost empty frame in Vorrel.exe under Wine next to a
# plain Direct3D 11 program (graphics_plain_bench) doing the same steps one
# at a time, on one virtual display, in rounds (Vorrel, then each plain
# step). The game: a 1000 x 800 window, vsync off, unpaced (game speed
# 100000), one small rectangle drawn per frame, 300 frames timed after 30.
# The plain steps:
#   present      one rectangle into the back buffer, Present(0)
#   offscreen    drawn into a window-sized target blitted to the back buffer
#   two-stage    that target blitted into a second one (the screen), then
#                to the back buffer, as the engine's application surface
#   +depth       both targets with a depth-stencil buffer cleared each frame
#   +display     plus the message pump and the monitor queries every frame
# Prints each side's ms/frame (median, min, max) and the per-round ratio of
# Vorrel to the two-stage step (the same passes the engine makes).
#   RUNS=5 bench/graphics/frame_phases.sh
#   VORREL_EXE=/path/Vorrel.exe bench/graphics/frame_phases.sh   (another build)
#   COMPARE_EXE=/path/other/Vorrel.exe ...   adds that build to each round
#                                           and the ratio of the two builds
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build/windows}"
exe="${VORREL_EXE:-$build/Vorrel.exe}"
plain="$build/tests/graphics/graphics_plain_bench.exe"
builder=""
for b in "$root/build/native-release/tools/builder/vorrel-build" "$root/build/native/tools/builder/vorrel-build"; do
  [ -x "$b" ] && { builder="$b"; break; }
done
[ -f "$exe" ] && [ -f "$plain" ] && [ -n "$builder" ] || {
  echo "build the windows preset and the game builder (native or native-release) first" >&2
  exit 1
}
runs="${RUNS:-5}"
work="$(mktemp -d)"
display="${BENCH_DISPLAY:-:197}"
xvfb=""
if [ ! -e "/tmp/.X11-unix/X${display#:}" ]; then
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
fi
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY="$display" VORREL_DIALOGS=log

cat >"$work/frame.txt" <<'EOF'
[game]
name = frame_phases
window_width = 1000
window_height = 800
flags = 0
game_speed = 100000
debugger_disabled = true

[code f_draw]
push.v self.$n$
push.i.e 1
add.i.v
pop.v.v self.$n$
push.i 0
conv.i.v
push.i 20
conv.i.v
push.i 20
conv.i.v
push.i 10
conv.i.v
push.i 10
conv.i.v
call.i draw_rectangle(5)
popz.v
push.v self.$n$
push.i.e 30
set.i.v eq
bf not_start
call.i get_timer(0)
push.s "t0 {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
not_start:
push.v self.$n$
push.i.e 330
set.i.v eq
bf not_end
call.i get_timer(0)
push.s "t1 {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
call.i game_end(0)
popz.v
not_end:

[code f_create]
push.i.e 0
pop.v.i self.$n$

[object obj_f]
event create = f_create
event draw 0 = f_draw

[room rm]
width = 1000
height = 800
instance obj_f 0 0
EOF
"$builder" -o "$work/frame.win" "$work/frame.txt" >/dev/null

wine_run() { bash "$root/scripts/wine-run.sh" "$@" 2>/dev/null | tr -d '\r'; }
engine_ms() {
  wine_run "${1:-$exe}" -game "$work/frame.win" |
    awk '$1 == "t0" {a = $2} $1 == "t1" {b = $2} END {if (b > a) printf "%.3f", (b - a) / 300 / 1000; else print "?"}'
}
plain_ms() {
  wine_run "$plain" 300 rects=1 size=1000x800 swap=flip flags=0x20c "$@" |
    awk '/ms\/frame/ {for (i = 1; i <= NF; ++i) if ($i == "ms/frame") {print $(i - 1); exit}}'
}
names=("Vorrel.exe" "present" "offscreen" "two-stage" "two-stage+depth" "+display")
[ -n "${COMPARE_EXE:-}" ] && names+=("compared build")
declare -A t
for ((r = 0; r < runs; ++r)); do
  t[0,$r]="$(engine_ms)"
  t[1,$r]="$(plain_ms)"
  t[2,$r]="$(plain_ms offscreen=1)"
  t[3,$r]="$(plain_ms stages=2)"
  t[4,$r]="$(plain_ms stages=2 depth=1)"
  t[5,$r]="$(plain_ms stages=2 depth=1 pump=1 monitor=1)"
  [ -n "${COMPARE_EXE:-}" ] && t[6,$r]="$(engine_ms "$COMPARE_EXE")"
done
stats() { sort -g | awk '{x[NR] = $1} END {if (!NR) {print "no figure"; exit}
  m = (NR % 2) ? x[(NR + 1) / 2] : (x[NR / 2] + x[NR / 2 + 1]) / 2;
  printf "median %.2f (min %.2f, max %.2f) over %d runs\n", m, x[1], x[NR], NR}'; }
for ((i = 0; i < ${#names[@]}; ++i)); do
  printf "%-18s ms/frame: " "${names[$i]}"
  for ((r = 0; r < runs; ++r)); do echo "${t[$i,$r]}"; done | grep -v '?' | stats
done
printf "%-18s         " "Vorrel / two-stage"
for ((r = 0; r < runs; ++r)); do echo "${t[0,$r]} ${t[3,$r]}"; done | awk '$1 > 0 && $2 > 0 {printf "%.4f\n", $1 / $2}' | stats
if [ -n "${COMPARE_EXE:-}" ]; then
  printf "%-18s         " "Vorrel / compared"
  for ((r = 0; r < runs; ++r)); do echo "${t[0,$r]} ${t[6,$r]}"; done | awk '$1 > 0 && $2 > 0 {printf "%.4f\n", $1 / $2}' | stats
fi
