#!/usr/bin/env bash
# json_parse and the json_stringify that follows it in the Windows build
# under Wine (bench/files/json_wine_bench.cpp: Vorrel.exe's JSON code and
# allocator) beside Python's json.loads and json.dumps on the test host, on
# the fixture of files_bench (about MB megabytes), in RUNS pairs (Wine, then
# Python). Prints each side's min and median and the per-pair ratio's
# median, min and max. Needs the Windows build (build/windows) and Wine.
#   RUNS=5 MB=45 bench/files/json_wine.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
exe="${EXE:-$root/build/windows/bench/files/json_wine_bench.exe}"
runs="${RUNS:-5}"
mb="${MB:-45}"
[ -f "$exe" ] || { echo "$exe is missing (cmake --build --preset windows --target json_wine_bench)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 -c 'import json, random, sys
random.seed(1)
def rec(i): return {"id": i, "name": "item%d" % i, "score": random.random()*1000, "tags": ["a", "b/c", "\u00e9"], "big": random.randrange(2**40), "ok": i % 2 == 0, "nested": {"x": [1, 2, 3], "y": None}}
n = int(sys.argv[1]) * 1024 * 1024 // 175
json.dump([rec(i) for i in range(n)], open(sys.argv[2], "w"))' "$mb" "$work/big.json"
printf "json fixture: %.1f MB\n" "$(echo "$(stat -c %s "$work/big.json") / 1048576" | bc -l)"
wine_run() { bash "$root/scripts/wine-run.sh" "$exe" "$(winepath -w "$work/big.json" 2>/dev/null)" 1 | tr -d '\r'; }
py_run() {
  python3 -c 'import json, sys, time
s = open(sys.argv[1]).read()
t = time.perf_counter(); v = json.loads(s); u = time.perf_counter(); s = json.dumps(v)
print("%.4f %.4f" % (u - t, time.perf_counter() - u))' "$work/big.json"
}
wp=() ws=() pp=() ps=()
for ((r = 0; r < runs; ++r)); do
  read -r a b < <(wine_run)
  read -r c d < <(py_run)
  wp+=("$a") ws+=("$b") pp+=("$c") ps+=("$d")
done
stats() { sort -g | awk '{v[NR] = $1} END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f %.3f\n", v[1], m}'; }
ratios() {
  paste <(printf "%s\n" $1) <(printf "%s\n" $2) | awk '{printf "%.6f\n", $1 / $2}' | sort -g |
    awk '{v[NR] = $1} END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f %.2f %.2f\n", m, v[1], v[NR]}'
}
printf "%-16s %15s %15s %17s\n" "" "wine" "python" "wine/python"
printf "%-16s %15s %15s %17s\n" "" "min  median" "min  median" "med (min-max)"
row() {
  read -r amin amed < <(printf "%s\n" $2 | stats)
  read -r bmin bmed < <(printf "%s\n" $3 | stats)
  read -r r rmin rmax < <(ratios "$2" "$3")
  printf "%-16s %7s %7s %7s %7s %5s (%s-%s)\n" "$1" "$amin" "$amed" "$bmin" "$bmed" "$r" "$rmin" "$rmax"
}
row json_parse "${wp[*]}" "${pp[*]}"
row json_stringify "${ws[*]}" "${ps[*]}"
