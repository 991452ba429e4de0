#!/usr/bin/env bash
# A frame of N instances with a small Step event next to the same objects
# stepped in Lua 5.4, paired run by run (engine, Lua, engine, Lua, ...).
# The engine side is runtime_frame_bench's SmallStep/N (the main loop's
# frames, Draw included, on the test host); the Lua side
# (bench/runtime/instances.lua) makes N tables
# with the fields an instance's passes read and runs, per frame, the same
# passes: previous positions, the Step function (add to a field and
# compare), motion. PEER=step runs only the Step function of each table
# (the smallest peer). Each side reports nanoseconds per Step event of its
# frame loop (set-up left out). Prints the medians and the per-run ratio:
# median, min and max.
#   RUNS=5 FRAMES=500 [PEER=step] bench/runtime/frame_vs_lua.sh [N...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build/native-release}"
runs="${RUNS:-5}"
frames="${FRAMES:-500}"
peer="${PEER:-passes}"
lua="${LUA:-lua5.4}"
exe="$build/bench/runtime/runtime_frame_bench"
[ -x "$exe" ] || cmake --build "$build" -j 3 --target runtime_frame_bench >/dev/null
command -v "$lua" >/dev/null || { echo "$lua is missing (apt-get install lua5.4)" >&2; exit 1; }

sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000)


# "median min max" of the numbers on stdin.
stats() {
  sort -g | awk '{v[NR] = $1} END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f %.3f %.3f\n", m, v[1], v[NR]}'
}

printf "%-9s %13s %10s %26s\n" instances "vorrel ns/ev" "lua ns/ev" "vorrel/lua med (min-max)"
for n in "${sizes[@]}"; do
  v=() l=() r=()
  for ((k = 0; k < runs; ++k)); do
    vn=$("$exe" --benchmark_filter="SmallStep/$n\$" 2>/dev/null | sed -n 's/.*ns_per_event=\([0-9.]*\).*/\1/p')
    ln=$("$lua" "$root/bench/runtime/instances.lua" "$n" "$frames" "$peer" counter)
    v+=("$vn") l+=("$ln") r+=("$(echo "$vn / $ln" | bc -l)")
  done
  read -r vm _ _ < <(printf "%s\n" "${v[@]}" | stats)
  read -r lm _ _ < <(printf "%s\n" "${l[@]}" | stats)
  read -r rm rmin rmax < <(printf "%s\n" "${r[@]}" | stats)
  printf "%-9s %13.1f %10.1f %10.2f (%.2f-%.2f)\n" "$n" "$vm" "$lm" "$rm" "$rmin" "$rmax"
done
