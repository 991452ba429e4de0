#!/usr/bin/env bash
# ds_map at scale next to a Lua 5.4 table doing the same work, paired run by
# run (engine, Lua, engine, Lua, ...): N number keys and N string keys set,
# found (every key once, in a scattered order), looked up absent, and
# deleted, through the builtins a script calls (ds_map_scale) and through
# table accesses of a Lua loop (map_scale.lua). Prints per operation each
# side's median nanoseconds and the per-run ratio ds / Lua: median, min and
# max; and the heap bytes per key of the filled map and table.
#   RUNS=5 bench/ds/map_vs_lua.sh [N...]        (default N: 1000000)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-$root/build/native-release}"
runs="${RUNS:-5}"
lua="${LUA:-lua5.4}"
exe="$build/bench/ds/ds_map_scale"
[ -x "$exe" ] || cmake --build "$build" -j 3 --target ds_map_scale >/dev/null
command -v "$lua" >/dev/null || { echo "$lua is missing (apt-get install lua5.4)" >&2; exit 1; }

sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000)

# "median min max" of the numbers on stdin.
stats() {
  sort -g | awk '{v[NR] = $1} END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f %.3f %.3f\n", m, v[1], v[NR]}'
}
# The value of field $1 in the line $2.
field() { sed -n "s/.*\\b$1=\\([0-9.-]*\\).*/\\1/p" <<<"$2"; }

printf "%-7s %-8s %-10s %9s %9s %24s\n" keys N operation "ds ns" "lua ns" "ds/lua med (min-max)"
for kind in number string; do
  for n in "${sizes[@]}"; do
    ds_lines=() lua_lines=()
    for ((k = 0; k < runs; ++k)); do
      ds_lines+=("$("$exe" "$kind" "$n")")
      lua_lines+=("$("$lua" "$here/map_scale.lua" "$kind" "$n")")
    done
    for op in insert find miss delete bytes_per_key; do
      name="${op}_ns"
      [ "$op" = bytes_per_key ] && name=bytes_per_key
      d=() l=() r=()
      for ((k = 0; k < runs; ++k)); do
        dv=$(field "$name" "${ds_lines[$k]}")
        lv=$(field "$name" "${lua_lines[$k]}")
        d+=("$dv") l+=("$lv") r+=("$(echo "$dv / $lv" | bc -l)")
      done
      read -r dm _ _ < <(printf "%s\n" "${d[@]}" | stats)
      read -r lm _ _ < <(printf "%s\n" "${l[@]}" | stats)
      read -r rm rmin rmax < <(printf "%s\n" "${r[@]}" | stats)
      label="$op"
      [ "$op" = bytes_per_key ] && label="bytes/key"
      printf "%-7s %-8s %-10s %9.1f %9.1f %10.2f (%.2f-%.2f)\n" "$kind" "$n" "$label" "$dm" "$lm" "$rm" "$rmin" "$rmax"
    done
    m=()
    for ((k = 0; k < runs; ++k)); do m+=("$(field map_find_ns "${ds_lines[$k]}")"); done
    read -r mm mmin mmax < <(printf "%s\n" "${m[@]}" | stats)
    printf "%-7s %-8s %-10s %9.1f %9s   (DsMap::Find alone, %.1f-%.1f)\n" "$kind" "$n" "map find" "$mm" "" "$mmin" "$mmax"
  done
done
