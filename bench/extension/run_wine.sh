#!/usr/bin/env bash
# The extension call benchmark of the MinGW build under Wine, where the
# direct call is the MinGW program's own: RUNS runs of extension_bench.exe
# (each the best of five rounds of 10^6 calls per case), each printing the
# extension call, the builtin of the same shape and the direct call in
# ns/call and the ratios (the aim: extension / builtin <= 1.5).
#   cmake --preset windows -DVORREL_BENCH=ON && cmake --build --preset windows --target extension_bench
#   RUNS=5 bench/extension/run_wine.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build/windows}"
runs="${RUNS:-5}"
bench="$build/bench/extension/extension_bench.exe"
[ -f "$bench" ] || {
  echo "build the windows preset with -DVORREL_BENCH=ON first (target extension_bench)" >&2
  exit 1
}
for ((r = 1; r <= runs; ++r)); do
  echo "run $r"
  bash "$root/scripts/wine-run.sh" "$bench" 2>/dev/null </dev/null | tr -d '\r'
done
