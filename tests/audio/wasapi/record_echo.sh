#!/usr/bin/env bash
# A 50 ms tone burst played by a built game through a delay on the main bus
# (0.2 s, feedback 0.5, mix 0.35), recorded from the sound server's sink: the
# echo must start 0.2 s after the burst (within 5 ms), at 0.35/0.65 of its
# level (within 1 dB), and again 0.2 s later at half that.
set -u
wine_run="$1"; program="$2"; work="$3"
if [ -z "${PULSE_SERVER:-}" ] || ! pactl info >/dev/null 2>&1; then
  echo "== no sound server running: the recorded check is skipped"
  exit 0
fi
for attempt in 1 2 3 4 5; do
  echo "-- attempt $attempt"
  out="$work/echo.wav"; rm -f "$out"
  parec -d testsink.monitor --rate=48000 --channels=2 --latency-msec=10 --file-format=wav "$out" &
  rec=$!
  sleep 0.3
  "$wine_run" "$program" --expect-endpoint --delay-echo || { kill -INT "$rec"; wait "$rec"; continue; }
  sleep 0.5
  kill -INT "$rec"; wait "$rec"
  sox "$out" -t raw -e signed -b 16 -c 1 "$work/echo.raw" remix 1 2>/dev/null
  if python3 - "$work/echo.raw" <<'PY'
import math, struct, sys
data = open(sys.argv[1], 'rb').read()
x = [v / 32768.0 for v in struct.unpack('<%dh' % (len(data) // 2), data)]
rate = 48000
# Bursts: runs of sound separated by at least 50 ms of quiet.
bursts, start, last = [], None, None
for i, v in enumerate(x):
    if abs(v) > 0.02:
        if start is None or i - last > rate // 20:
            if start is not None:
                bursts.append((start, last))
            start = i
        last = i
if start is not None:
    bursts.append((start, last))
def rms(a, b):
    seg = x[a:b]
    return math.sqrt(sum(v * v for v in seg) / max(len(seg), 1))
print('bursts at', ['%.4f s' % (a / rate) for a, b in bursts])
if len(bursts) < 3:
    print('FAILED: fewer than three bursts'); sys.exit(1)
gap1 = (bursts[1][0] - bursts[0][0]) / rate
gap2 = (bursts[2][0] - bursts[1][0]) / rate
levels = [20 * math.log10(rms(a + 48, b - 48)) for a, b in bursts[:3]]
print('echo after %.4f s and %.4f s; levels %.2f, %.2f, %.2f dBFS' % (gap1, gap2, *levels))
want1 = 20 * math.log10(0.35 / 0.65)
ok = abs(gap1 - 0.2) <= 0.005 and abs(gap2 - 0.2) <= 0.005 and abs(levels[1] - levels[0] - want1) <= 1 \
    and abs(levels[2] - levels[1] - 20 * math.log10(0.5)) <= 1
print('echo ok' if ok else 'FAILED: echo out of tolerance')
sys.exit(0 if ok else 1)
PY
  then exit 0; fi
done
exit 1
