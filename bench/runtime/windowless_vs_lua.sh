#!/usr/bin/env bash
# A whole windowless run of the test host's program next to the same
# objects stepped in Lua 5.4, paired run by run (vorrel, Lua, vorrel, ...).
# The game is N movers (Step only: x += dx, back to 0 past 640) in a
# 30 frames-per-second game, built with vorrel-build and run as a user runs
# it, `vorrel -windowless -frames F -game FILE`: start-up, load, the frames
# (Draw passes on the null device included) and the end. The Lua side is a
# whole `lua5.4` process running bench/runtime/instances.lua: N tables with
# the fields an instance's passes read, and per frame those passes
# (previous positions, the Step function, motion; PEER=step: the Step
# only), F times. Then the frame's fixed cost: the same
# program on an empty room (no instance) for F and 10 x F frames, the
# difference divided by the extra frames (start-up cancels out).
# Prints wall and CPU seconds, the medians and the per-run ratio: median,
# min and max.
#   RUNS=5 FRAMES=300 [PEER=step] bench/runtime/windowless_vs_lua.sh [N]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build/native-release}"
runs="${RUNS:-5}"
frames="${FRAMES:-300}"
n="${1:-10000}"
lua="${LUA:-lua5.4}"
peer="${PEER:-passes}"
vorrel="$build/src/app/vorrel"
builder="$build/tools/builder/vorrel-build"
[ -x "$vorrel" ] && [ -x "$builder" ] || cmake --build "$build" -j 3 --target vorrel vorrel-build >/dev/null
command -v "$lua" >/dev/null || { echo "$lua is missing (apt-get install lua5.4)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

{
  printf '[game]\nname = movers\ngame_speed = 30\n\n'
  printf '[code create]\npush.i.e 0\npop.v.i self.$x$\npush.i.e 3\npop.v.i self.$dx$\n\n'
  printf '[code step]\npush.v self.$x$\npush.v self.$dx$\nadd.v.v\npop.v.v self.$x$\n'
  printf 'push.v self.$x$\npush.i.e 640\nset.i.v gt\nbf done\npush.i.e 0\npop.v.i self.$x$\ndone:\n\n'
  printf '[object o]\nevent create = create\nevent step 0 = step\n\n[room r0]\n'
  for ((i = 0; i < n; ++i)); do echo "instance o 0 0"; done
} >"$work/movers.txt"
printf '[game]\nname = empty\ngame_speed = 30\n\n[room r0]\n' >"$work/empty.txt"
"$builder" -o "$work/movers.win" "$work/movers.txt" >/dev/null
"$builder" -o "$work/empty.win" "$work/empty.txt" >/dev/null


# "wall cpu" seconds of a command (its output dropped).
timed() {
  /usr/bin/time -o "$work/time" -f "%e %U %S" "$@" >/dev/null 2>&1 || true
  awk 'END {printf "%.3f %.3f\n", $1, $2 + $3}' "$work/time"
}
# "median min max" of the numbers on stdin.
stats() {
  sort -g | awk '{v[NR] = $1} END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.4f %.4f %.4f\n", m, v[1], v[NR]}'
}
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 1; }

vw=() vc=() lw=() lc=() r=() rc=() fixed=()
for ((k = 0; k < runs; ++k)); do
  read -r a b < <(timed "$vorrel" -windowless -frames "$frames" -game "$work/movers.win")
  read -r c d < <(timed "$lua" "$root/bench/runtime/instances.lua" "$n" "$frames" "$peer" mover)
  vw+=("$a") vc+=("$b") lw+=("$c") lc+=("$d") r+=("$(echo "$a / $c" | bc -l)") rc+=("$(echo "$b / $d" | bc -l)")
  read -r e1 _ < <(timed "$vorrel" -windowless -frames "$frames" -game "$work/empty.win")
  read -r e2 _ < <(timed "$vorrel" -windowless -frames "$((frames * 10))" -game "$work/empty.win")
  fixed+=("$(echo "($e2 - $e1) * 1000000 / ($frames * 9)" | bc -l)")
done
read -r vwm _ _ < <(printf "%s\n" "${vw[@]}" | stats)
read -r vcm _ _ < <(printf "%s\n" "${vc[@]}" | stats)
read -r lwm _ _ < <(printf "%s\n" "${lw[@]}" | stats)
read -r lcm _ _ < <(printf "%s\n" "${lc[@]}" | stats)
read -r rm rmin rmax < <(printf "%s\n" "${r[@]}" | stats)
read -r cm cmin cmax < <(printf "%s\n" "${rc[@]}" | stats)
read -r fm fmin fmax < <(printf "%s\n" "${fixed[@]}" | stats)
printf "%d movers, %d frames, %d paired runs (whole processes)\n" "$n" "$frames" "$runs"
printf "  vorrel -windowless  wall %.3f s  cpu %.3f s\n" "$vwm" "$vcm"
printf "  lua 5.4             wall %.3f s  cpu %.3f s\n" "$lwm" "$lcm"
printf "  vorrel/lua wall     %.2f (%.2f-%.2f)\n" "$rm" "$rmin" "$rmax"
printf "  vorrel/lua cpu      %.2f (%.2f-%.2f)\n" "$cm" "$cmin" "$cmax"
printf "empty room: fixed cost of a frame %.1f us (%.1f-%.1f)\n" "$fm" "$fmin" "$fmax"
