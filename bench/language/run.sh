#!/usr/bin/env bash
# Struct members by name and by id through the builtins against plain member
# reads and writes, and against Lua 5.4's string-keyed table access, in one
# run: the minimum and median wall time of RUNS runs of each 10^6-step loop
# (the loop's own cost included on both sides), and the ratios.
#   RUNS=5 bench/language/run.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build/native-release}"
exe="$build/bench/language/language_bench"
runs="${RUNS:-5}"
lua="${LUA:-lua5.4}"
[ -x "$exe" ] || { cmake --preset native-release -S "$root" >/dev/null; cmake --build "$build" --target language_bench >/dev/null; }
command -v "$lua" >/dev/null || { echo "$lua is missing (apt-get install lua5.4)" >&2; exit 1; }

# Lua: the same loop over a table of 8 string keys; by name with a constant
# key, by id with the key in a local.
struct='local s = {m0 = 0, m1 = 1, m2 = 2, m3 = 3, m4 = 4, m5 = 5, m6 = 6, m7 = 7}; local i, x = 0, 0; local k = "m3"; '
declare -A LUA
LUA[struct_get_name]="$struct"'while i < 1000000 do x = s["m3"]; i = i + 1 end'
LUA[struct_set_name]="$struct"'while i < 1000000 do s["m3"] = i; i = i + 1 end'
LUA[struct_get_hash]="$struct"'while i < 1000000 do x = s[k]; i = i + 1 end'
LUA[member_read]="$struct"'while i < 1000000 do x = s.m3; i = i + 1 end'
LUA[member_write]="$struct"'while i < 1000000 do s.m3 = i; i = i + 1 end'
names=(struct_get_name struct_set_name struct_get_hash member_read member_write)
# The plain member access each builtin is set against.
declare -A PLAIN=([struct_get_name]=member_read [struct_set_name]=member_write [struct_get_hash]=member_read)

# Seconds of the timed loop inside the engine (process start-up left out).
inner() { "$exe" "$1" | awk '{print $2}'; }
# Wall seconds of one Lua process, less an empty Lua run.
lua_time() {
  local s e
  s=$(date +%s%N); "$lua" -e "$1" >/dev/null; e=$(date +%s%N)
  echo "scale=6; ($e - $s) / 1000000000" | bc
}
stats() { sort -g | awk '{v[NR] = $1} END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.4f %.4f\n", v[1], m}'; }

declare -A VMED
printf "%-16s %17s %17s %8s %10s\n" benchmark "vorrel min/med" "lua5.4 min/med" "v/lua" "v/plain"
base=()
for ((r = 0; r < runs; ++r)); do base+=("$(lua_time "$struct")"); done
read -r _ bmed < <(printf "%s\n" "${base[@]}" | stats)
for name in "${names[@]}"; do
  v=() l=()
  for ((r = 0; r < runs; ++r)); do
    v+=("$(inner "$name")")
    l+=("$(echo "$(lua_time "${LUA[$name]}") - $bmed" | bc -l)")
  done
  read -r vmin vmed < <(printf "%s\n" "${v[@]}" | stats)
  read -r lmin lmed < <(printf "%s\n" "${l[@]}" | stats)
  VMED[$name]=$vmed
  plain="-"
  if [ -n "${PLAIN[$name]:-}" ]; then
    p=()
    for ((r = 0; r < runs; ++r)); do p+=("$(inner "${PLAIN[$name]}")"); done
    read -r _ pmed < <(printf "%s\n" "${p[@]}" | stats)
    plain=$(printf "%.2f" "$(echo "$vmed / $pmed" | bc -l)")
  fi
  printf "%-16s %8s %8s %8s %8s %8.2f %10s\n" "$name" "$vmin" "$vmed" "$lmin" "$lmed" "$(echo "$vmed / $lmed" | bc -l)" "$plain"
done
