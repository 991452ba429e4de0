#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while.
#   scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
secs="${1:-60}"
CC=clang CXX=clang++ cmake --preset native -B build/fuzz >/dev/null
targets=(interpreter_fuzz gamedata_fuzz)
cmake --build build/fuzz -j "$(nproc)" --target "${targets[@]}"
for t in "${targets[@]}"; do
  exe="$(find build/fuzz -type f -name "$t" -perm -u+x | head -n 1)"
  echo "== $t for ${secs}s"
  corpus="build/fuzz/corpus/$t"
  mkdir -p "$corpus"
  "$exe" "$corpus" -max_total_time="$secs" -rss_limit_mb=2048 -detect_leaks=0 -print_final_stats=1 2>&1 | tail -n 12
done
