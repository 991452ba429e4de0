#!/usr/bin/env bash
# Builds the release preset and runs every benchmark under bench/.
# Each benchmark prints its figures next to its reference, measured in the
# same run, so the ratio holds on a busy machine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
cmake --preset native-release >/dev/null
cmake --build --preset native-release -j "$(nproc)"
found=0
while IFS= read -r -d '' exe; do
  found=1
  echo "== ${exe#build/native-release/}"
  "$exe" "$@"
done < <(find build/native-release/bench -type f -perm -u+x -name '*_bench' -print0 2>/dev/null | sort -z)
for s in bench/*.sh; do
  [ -f "$s" ] || continue
  found=1
  echo "== $s"
  bash "$s"
done
[ "$found" = 1 ] || echo "bench: no benchmarks yet"
