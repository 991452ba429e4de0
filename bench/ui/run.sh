#!/usr/bin/env bash
# A 1,001-node flex tree (a wrapping row of 40 columns of 24 leaves): a full
# calculation (the root's width changes) and a one-leaf change, laid out by
# the flex layout kit (layout_scale) against npm's yoga-layout in Node
# (layout_scale.mjs, installed with npm into the build tree), paired run by
# run. Prints each side's median microseconds per calculation and the ratio
# kit / Node (the aim: at most 1.0).
#   RUNS=5 bench/ui/run.sh [ROUNDS]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-$root/build/native-release}"
runs="${RUNS:-5}"
rounds="${1:-200}"
exe="$build/bench/ui/layout_scale"
[ -x "$exe" ] || cmake --build "$build" -j 3 --target layout_scale >/dev/null
command -v node >/dev/null && command -v npm >/dev/null || { echo "node and npm are needed" >&2; exit 1; }
scratch="$build/bench/ui/node"
mkdir -p "$scratch"
cp "$here/layout_scale.mjs" "$root/tests/kits/flexlayout/reference/package.json" "$scratch/"
[ -f "$scratch/node_modules/yoga-layout/package.json" ] ||
  (cd "$scratch" && npm install --no-audit --no-fund --prefer-offline --loglevel=error >/dev/null)
kf=() kl=() nf=() nl=()
for ((r = 0; r < runs; r++)); do
  line="$("$exe" "$rounds")"
  kf+=("$(sed -n 's/.*full_us=\([0-9.]*\).*/\1/p' <<<"$line")")
  kl+=("$(sed -n 's/.*leaf_us=\([0-9.]*\).*/\1/p' <<<"$line")")
  line="$(cd "$scratch" && node layout_scale.mjs "$rounds")"
  nf+=("$(sed -n 's/.*full_us=\([0-9.]*\).*/\1/p' <<<"$line")")
  nl+=("$(sed -n 's/.*leaf_us=\([0-9.]*\).*/\1/p' <<<"$line")")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
a="$(median "${kf[@]}")" b="$(median "${nf[@]}")" c="$(median "${kl[@]}")" d="$(median "${nl[@]}")"
printf "full calculation: kit %.1f us, Node %.1f us, kit/Node %.3f\n" "$a" "$b" "$(awk -v x="$a" -v y="$b" 'BEGIN {print x / y}')"
printf "one-leaf change: kit %.1f us, Node %.1f us, kit/Node %.3f\n" "$c" "$d" "$(awk -v x="$c" -v y="$d" 'BEGIN {print x / y}')"
