#!/usr/bin/env bash
# Records a microphone through WASAPI capture under Wine. Without a sound
# server the game must count no recorders. With one (PULSE_SERVER, started
# by scripts/test.sh), a second null sink of our own serves as microphone:
# its monitor is a capture endpoint, paplay plays a 1 kHz tone (amplitude
# 0.5) into it, and the game must receive that tone in its recording events.
set -u
wine_run="$1"; program="$2"; work="$3"
status=0

echo "== without a sound server"
if ! PULSE_SERVER="unix:$work/no-such-server" "$wine_run" "$program" --expect-none; then
  echo "FAILED: a recorder without a sound server"; status=1
fi

if [ -z "${PULSE_SERVER:-}" ] || ! pactl info >/dev/null 2>&1; then
  echo "== no sound server running: the recorded check is skipped"
  exit $status
fi

echo "== through the sound server"
sink="vorrelmic$$"
module=$(pactl load-module module-null-sink sink_name="$sink" rate=48000 channels=2 \
  sink_properties=device.description=VorrelMic$$) || { echo "FAILED: no microphone sink"; exit 1; }
sox -n -r 48000 -c 2 -b 16 "$work/mic_tone.wav" synth 4 sine 1000 vol 0.5
# An idle null sink runs in 2-second blocks: a keeper reads its monitor first.
parec -d "$sink.monitor" --latency-msec=10 >/dev/null 2>&1 &
keep=$!
sleep 2.2
recorded=1
for attempt in 1 2 3 4 5; do
  echo "-- attempt $attempt"
  paplay -d "$sink" "$work/mic_tone.wav" &
  play=$!
  sleep 0.3
  if "$wine_run" "$program" --expect-tone "VorrelMic$$" -9.03; then recorded=0; fi
  kill "$play" 2>/dev/null; wait "$play" 2>/dev/null
  [ $recorded -eq 0 ] && break
done
kill "$keep" 2>/dev/null; wait "$keep" 2>/dev/null
pactl unload-module "$module"
[ $recorded -eq 0 ] || status=1
exit $status
