#!/usr/bin/env bash
# 100 instances of a 60-bone, 30-slot skeleton with two mixed tracks: a
# frame's update, apply, world transforms and attachment vertices in the kit
# (skeleton_scale) against the published runtime doing the same in Node
# (skeleton_scale.mjs, installed with npm into the build tree), paired run by
# run. Prints each side's median microseconds per frame, the ratio kit /
# Node, and the kit's allocations per frame once warm (the target: 0).
#   RUNS=5 bench/skeleton/run.sh [INSTANCES] [FRAMES]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-$root/build/native-release}"
runs="${RUNS:-5}"
count="${1:-100}"
frames="${2:-600}"
exe="$build/bench/skeleton/skeleton_scale"
[ -x "$exe" ] || cmake --build "$build" -j 3 --target skeleton_scale >/dev/null
command -v node >/dev/null && command -v npm >/dev/null || { echo "node and npm are needed" >&2; exit 1; }
scratch="$build/bench/skeleton/node"
mkdir -p "$scratch"
cp "$root"/tests/kits/skeleton/reference/{hook.mjs,register.mjs} "$here/skeleton_scale.mjs" "$scratch/"
[ -f "$scratch/node_modules/@esotericsoftware/spine-core/package.json" ] ||
  npm install --prefix "$scratch" --no-audit --no-fund --loglevel=error '@esotericsoftware/spine-core@~4.0.0' >/dev/null
node "$here/make_skeleton.mjs" "$scratch/bench"
kit=() nodes=() allocs=""
for ((r = 0; r < runs; r++)); do
  line="$("$exe" "$scratch/bench" "$count" "$frames")"
  kit+=("$(sed -n 's/.*frame_us=\([0-9.]*\).*/\1/p' <<<"$line")")
  allocs="$(sed -n 's/.*steady_allocations_per_frame=\([0-9.]*\).*/\1/p' <<<"$line")"
  nodes+=("$(cd "$scratch" && node --import ./register.mjs skeleton_scale.mjs bench "$count" "$frames" | sed -n 's/frame_us=//p')")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
k="$(median "${kit[@]}")" n="$(median "${nodes[@]}")"
printf "instances %s: kit %.1f us/frame, Node %.1f us/frame, kit/Node %.3f, kit allocations per warm frame %s\n" \
  "$count" "$k" "$n" "$(awk -v a="$k" -v b="$n" 'BEGIN {print a / b}')" "$allocs"
