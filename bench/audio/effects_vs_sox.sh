#!/usr/bin/env bash
# Each bus effect against SoX's equivalent on the same 60 s stereo file at
# 48 kHz, as whole processes in the same run (best of three each): ours is
# the runner applying the effect in 480-frame blocks (audio_effect_run,
# built in the optimised preset), SoX reads and writes the same raw floats.
#   bash bench/audio/effects_vs_sox.sh [RUNNER]
set -eu
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
runner="${1:-$root/build/native-release/tests/audio/mixer/audio_effect_run}"
[ -x "$runner" ] || { echo "no runner at $runner (cmake --preset native-release && cmake --build --preset native-release)"; exit 2; }
command -v sox >/dev/null || { echo "sox is not installed"; exit 2; }
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
raw=(-t raw -e floating-point -b 32 -r 48000 -c 2)
sox -n "${raw[@]}" "$work/in.f32" synth 60 pinknoise vol 0.5
best() {  # best wall time of three runs of a command, in seconds
  local b=""
  for _ in 1 2 3; do
    local s e
    s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
    b=$(python3 -c "import sys; t=$e-$s; b='$b'; print(t if not b or t<float(b) else b)")
  done
  echo "$b"
}
printf "%-12s %12s %12s %8s\n" effect "ours ns/fr" "sox ns/fr" ratio
line() {  # name, our type and parameters, then the SoX effect
  local name="$1" type="$2" params="$3"; shift 3
  # shellcheck disable=SC2086
  local ours; ours=$(best "$runner" "$type" 48000 2 "$work/in.f32" "$work/ours.f32" $params)
  local theirs; theirs=$(best sox "${raw[@]}" "$work/in.f32" "${raw[@]}" "$work/sox.f32" "$@")
  python3 -c "o=$ours; t=$theirs; n=60*48000; print('%-12s %12.1f %12.1f %7.2fx %s' % ('$name', o*1e9/n, t*1e9/n, t/o, 'ok' if o <= t else 'slower than SoX'))"
}
line gain 2 "1=0.5" vol 0.5
line lowpass 4 "1=500 2=0.707" lowpass 500 0.707q
line highpass 3 "1=1500 2=0.707" highpass 1500 0.707q
line peak 7 "1=1500 2=1 3=0.25" equalizer 1500 1q -12.04
line loshelf 9 "1=500 2=1 3=4" bass 12.04 500 1q
line hishelf 8 "1=5000 2=1 3=0.25" treble -12.04 5000 1q
line delay 1 "1=0.2 2=0.5 3=0.35" echo 0.65 0.35 200 0.5
line compressor 11 "" compand 0.05,0.25 -18,-18,0,-4.5
line tremolo 6 "1=5 2=1" tremolo 5 100
line reverb 5 "" reverb 70 10
echo "ratio = SoX time / our time (above 1: ours is faster); both include reading and writing the file"
