# A throw-away sound server with a null sink, for Wine programs on a
# machine without one (sourced by scripts/test.sh and scripts/run.sh).
#   null_sink_start   starts it in a private runtime folder and exports
#                     PULSE_SERVER; returns 1 (and leaves nothing behind)
#                     when it cannot be started
#   null_sink_stop    ends it and removes its folder
# An idle null sink runs in 2-second blocks and a new stream then
# underflows: a low-latency reader on its monitor ("keeper"), started well
# before anything plays, keeps it running in short blocks.
null_sink_pid=""
null_sink_keeper=""
null_sink_dir=""

null_sink_start() {
  command -v pulseaudio >/dev/null 2>&1 && command -v pactl >/dev/null 2>&1 || return 1
  null_sink_dir="$(mktemp -d)"
  chmod 700 "$null_sink_dir"
  export PULSE_SERVER="unix:$null_sink_dir/native"
  HOME="$null_sink_dir" XDG_RUNTIME_DIR="$null_sink_dir" pulseaudio --daemonize=no --exit-idle-time=-1 -n \
    --load="module-native-protocol-unix socket=$null_sink_dir/native auth-anonymous=1" \
    --load="module-null-sink sink_name=testsink rate=48000 channels=2" \
    --log-target="file:$null_sink_dir/pa.log" </dev/null >/dev/null 2>&1 &
  null_sink_pid=$!
  local i
  for i in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  if ! pactl info >/dev/null 2>&1; then
    null_sink_stop
    return 1
  fi
  parec -d testsink.monitor --latency-msec=10 </dev/null >/dev/null 2>&1 &
  null_sink_keeper=$!
  sleep 2.2
}

# A server or reader already gone (a terminal's Ctrl-C reaches them too)
# is no failure: under `set -e` (scripts/run.sh) a failed kill here would
# turn the game's exit status into 1.
null_sink_stop() {
  if [ -n "$null_sink_keeper" ]; then kill "$null_sink_keeper" 2>/dev/null || true; fi
  if [ -n "$null_sink_pid" ]; then
    kill "$null_sink_pid" 2>/dev/null || true
    wait "$null_sink_pid" 2>/dev/null || true
  fi
  if [ -n "$null_sink_dir" ]; then rm -rf "$null_sink_dir"; fi
  null_sink_pid="" null_sink_keeper="" null_sink_dir=""
  unset PULSE_SERVER
  return 0
}
