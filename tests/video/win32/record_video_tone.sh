#!/usr/bin/env bash
# Runs the video sound tests of video_wine_tests under Wine while recording
# the sound server's sink (PULSE_SERVER, started by scripts/test.sh with a
# null sink "testsink" and a keeper reading its monitor): the clip's tone,
# 1 kHz within 2 %, about 3 s long (2.5 to 3.3 s: a late frame leaves a
# gap), and 6.02 dB (within 1 dB) quieter at
# half volume than at full volume. Without a sound server the recorded
# check is skipped (the tests still run).
set -u
wine_run="$1"; program="$2"; work="$3"
mkdir -p "$work"

if [ -z "${PULSE_SERVER:-}" ] || ! pactl info >/dev/null 2>&1; then
  echo "== no sound server running: the recorded check is skipped"
  exec "$wine_run" "$program" --gtest_filter='VorrelExeVideoSound.*'
fi

# Prints the level (dBFS RMS), the frequency and the length of the sound in
# a recording; fails when it is not the clip's tone.
measure() {
  sox "$1" -t raw -e signed -b 16 -c 1 "$work/tone.raw" remix 1 2>/dev/null
  /usr/bin/python3 - "$work/tone.raw" <<'PY'
import sys
import numpy as np
x = np.fromfile(sys.argv[1], dtype='<i2').astype(np.float64) / 32768.0
loud = np.nonzero(np.abs(x) > 0.004)[0]
if len(loud) == 0:
    print('FAILED: nothing was recorded'); sys.exit(1)
seg = x[loud[0]:loud[-1] + 1]
length = len(seg) / 48000
# The level over the 10 ms windows that hold the tone: the player feeds the
# sound as the game's frames read the video, and a late frame leaves a
# short gap, which counts in neither level nor frequency.
w = 480
windows = seg[:len(seg) // w * w].reshape(-1, w)
peaks = np.abs(windows).max(axis=1)
held = windows[peaks > peaks.max() * 0.5]
db = 20 * np.log10(np.sqrt(np.mean(held ** 2)))
spectrum = np.abs(np.fft.rfft(seg * np.hanning(len(seg))))
freq = np.argmax(spectrum) * 48000 / len(seg)
print('%.2f %.1f %.3f' % (db, freq, length))
sys.exit(0 if abs(freq - 1000) <= 20 and 2.5 <= length <= 3.3 else 1)
PY
}

record() {  # record <test> <out.wav>: the test's sound, measured
  rm -f "$2"
  parec -d testsink.monitor --rate=48000 --channels=2 --latency-msec=10 --file-format=wav "$2" &
  local rec=$!
  sleep 0.3
  "$wine_run" "$program" --gtest_filter="VorrelExeVideoSound.$1" >"$work/$1.log" 2>&1 ||
    { kill -INT "$rec"; wait "$rec"; tail -n 20 "$work/$1.log" >&2; return 2; }
  sleep 0.5
  kill -INT "$rec"; wait "$rec"
  measure "$2"
}

# A busy machine may delay the mixer's thread past its device period now and
# then (a gap in the recording): up to three attempts.
for attempt in 1 2 3; do
  echo "-- attempt $attempt"
  full=$(record FullVolume "$work/full.wav") || { echo "full volume: ${full:-the test failed}"; continue; }
  half=$(record HalfVolume "$work/half.wav") || { echo "half volume: ${half:-the test failed}"; continue; }
  echo "full volume: $full (dBFS, Hz, s); half volume: $half"
  if python3 -c "import sys; f=float(sys.argv[1]); h=float(sys.argv[2]); sys.exit(0 if abs(f-h-6.02)<=1 else 1)" \
       "${full%% *}" "${half%% *}"; then
    echo "recording ok"; exit 0
  fi
  echo "FAILED: the half-volume tone is not 6 dB below the full one"
done
exit 1
