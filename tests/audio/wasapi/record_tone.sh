#!/usr/bin/env bash
# Runs the tone program under Wine. With a sound server (PULSE_SERVER, started
# by scripts/test.sh with a null sink "testsink" and a keeper reading its
# monitor), records the sink's monitor while the program plays and checks the
# recording: 1 kHz within 2 % (TONE_FREQUENCY for another tone), -9.03 dBFS
# RMS (or the level given as a fourth argument) within 1 dB, 2 s long, no
# gaps (TONE_THRESHOLD: the level that counts as sound, 0.05 by default).
# Always also runs the program against a server that is not there, where it
# must fall back to the null device.
set -u
wine_run="$1"; program="$2"; work="$3"
# The level expected in each channel (dBFS RMS); a mono sound that the
# audio library centres between two speakers is 3 dB lower than -9.03.
level="${4:--9.03}"
# Further arguments go to the program after its --expect-... argument.
extra=("${@:5}")
status=0

echo "== without a sound server"
if ! PULSE_SERVER="unix:$work/no-such-server" "$wine_run" "$program" --expect-null "${extra[@]}"; then
  echo "FAILED: no fall-back to the null device"; status=1
fi

if [ -z "${PULSE_SERVER:-}" ] || ! pactl info >/dev/null 2>&1; then
  echo "== no sound server running: the recorded check is skipped"
  exit $status
fi

record_once() {
out="$work/tone.wav"
rm -f "$out"
parec -d testsink.monitor --rate=48000 --channels=2 --latency-msec=10 --file-format=wav "$out" &
rec=$!
sleep 0.3
if ! "$wine_run" "$program" --expect-endpoint "${extra[@]}"; then
  echo "FAILED: the program did not play through WASAPI"; return 1
fi
sleep 0.5
kill -INT "$rec"; wait "$rec"

sox "$out" -n remix 1 silence 1 0.05 1% reverse silence 1 0.05 1% reverse stat 2>&1 | grep -E 'Length|RMS +amp|Rough' || true
sox "$out" -t raw -e signed -b 16 -c 1 "$work/tone.raw" remix 1 2>/dev/null
python3 - "$work/tone.raw" "$level" "${TONE_LENGTH_TOLERANCE:-0.02}" "${TONE_FREQUENCY:-1000}" "${TONE_THRESHOLD:-0.05}" <<'PY'
import math, struct, sys
data = open(sys.argv[1], 'rb').read()
x = [v / 32768.0 for v in struct.unpack('<%dh' % (len(data) // 2), data)]
rate = 48000
expected_hz, threshold = float(sys.argv[4]), float(sys.argv[5])
loud = [i for i, v in enumerate(x) if abs(v) > threshold]
if not loud:
    print('FAILED: nothing was recorded'); sys.exit(1)
a, b = loud[0], loud[-1] + 1
seg = x[a:b]
length = len(seg) / rate
rms = math.sqrt(sum(v * v for v in seg) / len(seg))
db = 20 * math.log10(rms)
crossings = sum(1 for i in range(1, len(seg)) if seg[i - 1] < 0 <= seg[i])
freq = crossings / length
# A gap: 2 ms or more near silence inside the tone (a 1 kHz sine at 0.5 is
# near zero for a few hundredths of a millisecond only).
run = longest = where = 0
for i, v in enumerate(seg):
    run = run + 1 if abs(v) < threshold * 0.4 else 0
    if run > longest:
        longest, where = run, i - run + 1
print('length %.3f s, level %.2f dBFS, frequency %.1f Hz, longest quiet run %d samples at %.3f s'
      % (length, db, freq, longest, where / rate))
ok = abs(freq - expected_hz) <= expected_hz * 0.02 and abs(db - float(sys.argv[2])) <= 1.0 and abs(length - 2.0) <= float(sys.argv[3]) and longest < 96
print('recording ok' if ok else 'FAILED: recording out of tolerance')
sys.exit(0 if ok else 1)
PY
}

echo "== through the sound server"
# Under Wine the sound server holds three device periods (30 ms) of the
# stream whatever buffer the program asks for; Wine's own feeder thread
# (winepulse_timer, at the ordinary priority) moves the rest of what the
# program queued across once a period. When the machine delays that thread
# by more than the server holds, the server inserts silence. A fault of the
# mixer shows in every attempt, a busy machine only now and then: up to five
# attempts, each one reported.
recorded=1
for attempt in 1 2 3 4 5; do
  echo "-- attempt $attempt"
  if record_once; then recorded=0; break; fi
done
[ $recorded -eq 0 ] || status=1
exit $status
