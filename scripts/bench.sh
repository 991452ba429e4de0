#!/usr/bin/env bash
# Builds the release preset and runs every benchmark under bench/: each
# benchmark program (build/native-release/bench/**/*_bench, with the
# arguments given), then each benchmark script (bench/**/*.sh; compare.sh
# compares two builds it is handed and is not a benchmark of its own). Each
# benchmark prints its figures next to its reference, measured in the same
# run, so the ratio holds on a busy machine. A script whose tools or build
# are missing says so; the run goes on to the next, and the exit status is 1
# when any benchmark failed.
#   bash scripts/bench.sh [--list] [benchmark arguments...]
# --list prints what would run (the programs already built) and runs nothing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
list=0
if [ "${1:-}" = "--list" ]; then
  list=1
  shift
fi

scripts() { find bench -name '*.sh' ! -name compare.sh -print0 | sort -z; }
programs() { find build/native-release/bench -type f -perm -u+x -name '*_bench' -print0 2>/dev/null | sort -z; }

if [ "$list" = 1 ]; then
  while IFS= read -r -d '' exe; do echo "program ${exe#build/native-release/}"; done < <(programs)
  while IFS= read -r -d '' s; do echo "script $s"; done < <(scripts)
  exit 0
fi

cmake --preset native-release >/dev/null
cmake --build --preset native-release -j "$(nproc)"
found=0
failed=()
while IFS= read -r -d '' exe; do
  found=1
  echo "== ${exe#build/native-release/}"
  "$exe" "$@" || failed+=("${exe#build/native-release/}")
done < <(programs)
while IFS= read -r -d '' s; do
  found=1
  echo "== $s"
  bash "$s" || failed+=("$s")
done < <(scripts)
[ "$found" = 1 ] || echo "bench: no benchmarks yet"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "bench: ${#failed[@]} benchmark(s) failed: ${failed[*]}"
  exit 1
fi
