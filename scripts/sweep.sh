#!/usr/bin/env bash
# The whole form of the hostile-values sweep over every builtin: each value
# of the table in each argument position, on the sanitizer build (leaks,
# memory, crashes), then on the release build for the time bound.
#   scripts/sweep.sh [-j N] [sweep.py options]
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${VORREL_JOBS:-4}"
status=0
for preset in native native-release; do
  echo "== sweep: $preset build"
  cmake --preset "$preset" >/dev/null || exit 1
  cmake --build --preset "$preset" -j "$jobs" --target vorrel vorrel-build vorrel-reference || exit 1
  python3 scripts/sweep.py --build "build/$preset" -j "$jobs" "$@" || status=1
done
exit "$status"
