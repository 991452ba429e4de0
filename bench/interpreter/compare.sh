#!/usr/bin/env bash
# Compares two builds of interpreter_bench (say, before and after a change)
# run for run: A B, A B, ... so that both sides share the machine's load.
# Prints for each program the median, min and max of the per-pair ratio
# B / A (below 1: B is faster), with and without the fused sequences.
#   RUNS=7 bench/interpreter/compare.sh A_EXE B_EXE [name...]
set -euo pipefail
[ $# -ge 2 ] || { sed -n '2,6p' "$0" >&2; exit 2; }
a="$1" b="$2"
shift 2
runs="${RUNS:-7}"
for exe in "$a" "$b"; do [ -x "$exe" ] || { echo "$exe is not a program" >&2; exit 1; }; done
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(fib intloop floatloop strcat builtincalls scriptcalls instvars globals arrays structmembers with)

# The seconds the program reports for its own run (start-up left out).
seconds() { "$@" | awk '{print $2}'; }
# "median min max" of the ratios on stdin.
summary() {
  sort -g | awk '{v[NR] = $1} END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f (%.3f-%.3f)\n", m, v[1], v[NR]}'
}

printf "%-14s %22s %22s\n" "B / A" "fused med (min-max)" "unfused med (min-max)"
for name in "${names[@]}"; do
  fused=() unfused=()
  for ((r = 0; r < runs; ++r)); do
    x=$(seconds "$a" "$name")
    y=$(seconds "$b" "$name")
    fused+=("$(echo "scale=6; $y / $x" | bc)")
    x=$(seconds "$a" --unfused "$name")
    y=$(seconds "$b" --unfused "$name")
    unfused+=("$(echo "scale=6; $y / $x" | bc)")
  done
  printf "%-14s %22s %22s\n" "$name" "$(printf "%s\n" "${fused[@]}" | summary)" "$(printf "%s\n" "${unfused[@]}" | summary)"
done
