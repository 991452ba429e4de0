#!/usr/bin/env bash
# The processor time an idle game takes in Vorrel.exe under Wine: a 60
# frames-per-second game that draws one rectangle a frame, built with the
# test host's vorrel-build and run in its window on a virtual display, as
# scripts/run.sh runs it. After a warm-up the CPU time of every thread of
# the process is read from /proc over a window of seconds, per run, and
# printed as a share of one core: the game's main thread (the frame
# loop, its pacing and, without the command thread, the Direct3D calls),
# the process's other threads of its own (workers, audio, Wine's), Wine's
# Direct3D command thread (wined3d_cs), the software renderer's threads
# (llvmpipe-*) and the whole process; and the frames per second the game
# reached (its own count, printed once a second), so that a lower share
# cannot come from frames lost. Each run is done twice: with Wine's
# Direct3D command thread (its default) and without it (csmt=0, what
# scripts/run.sh sets). Prints medians and min-max over the runs. With a
# peer program (another build of Vorrel.exe, such as the one a change
# started from) the runs of the two take turns in the same session, under
# the same load, and both are printed.
#   RUNS=3 SECONDS_PER_RUN=8 bench/runtime/idle_cpu_wine.sh
#   PEER=/tmp/before/Vorrel.exe ...   the peer program
#   LOAD=25 ...              busy loops (one process each) running while
#                            it measures, for a machine under load
#   MODES=csmt=0 ...         only the mode scripts/run.sh uses
#   GAME_ARGS="-sleepmargin 0" ...  more options for Vorrel.exe
#   BENCH_DISPLAY=:212 ...   another display (an X server already running
#                            there is used as it is)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
runs="${RUNS:-3}"
window="${SECONDS_PER_RUN:-8}"
exe="${BUILD_DIR:-$root/build/windows}/Vorrel.exe"
builder="${HOST_BUILD_DIR:-$root/build/native-release}/tools/builder/vorrel-build"
[ -f "$exe" ] || { echo "build the windows preset first (Vorrel)" >&2; exit 1; }
peer="${PEER:-}"
[ -z "$peer" ] || [ -f "$peer" ] || { echo "no peer program at $peer" >&2; exit 1; }
[ -x "$builder" ] || cmake --build "${HOST_BUILD_DIR:-$root/build/native-release}" -j 3 --target vorrel-build >/dev/null
work="$(mktemp -d)"
display="${BENCH_DISPLAY:-:198}"
xvfb=""
game_pid=""
busy=()
cleanup() {
  [ -n "$game_pid" ] && kill -INT "$game_pid" 2>/dev/null || true
  for p in "${busy[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
if [ ! -e "/tmp/.X11-unix/X${display#:}" ]; then
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
fi
export DISPLAY="$display" VORREL_DIALOGS=log

cat >"$work/idle.txt" <<'GAME'
[game]
name = idle
display_name = IdleProbe
format_version = 17
game_speed = 60
debugger_disabled = true
window_width = 320
window_height = 240

[code draw]
push.i.e 20
conv.i.v
push.i.e 20
conv.i.v
push.i.e 60
conv.i.v
push.i.e 60
conv.i.v
push.i.e 0
conv.i.v
call.i draw_rectangle(5)
popz.v

[code tick]
push.v builtin.$fps$
push.s "fps {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
push.i.e 60
conv.i.v
push.i.e 0
conv.i.v
call.i alarm_set(2)
popz.v

[object o]
event create = tick
event alarm 0 = tick
event draw = draw

[room r0]
width = 320
height = 240
instance o 0 0
GAME
"$builder" -o "$work/idle.win" "$work/idle.txt" >/dev/null

tick="$(getconf CLK_TCK)"
# "main other d3d renderer total fps" for one run of the program $1:
# percentages of one core and the median of the frame rates the game
# printed while it was measured.
measure() {
  # shellcheck disable=SC2086  # GAME_ARGS is a list of options
  bash "$root/scripts/wine-run.sh" "$1" -game "$(winepath -w "$work/idle.win" 2>/dev/null)" ${GAME_ARGS:-} >"$work/log" 2>&1 &
  game_pid=$!
  # Wine runs the program in the process it was started as.
  local pid="$game_pid" i
  for i in $(seq 100); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Vorrel.exe ] && break
    sleep 0.1
  done
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Vorrel.exe ] || { echo "Vorrel.exe did not start" >&2; cat "$work/log" >&2; exit 1; }
  sleep 3  # start-up and the first frames
  declare -A before
  local t name
  for t in /proc/"$pid"/task/*; do before[${t##*/}]="$(awk '{print $14 + $15}' "$t/stat" 2>/dev/null || echo 0)"; done
  local lines
  lines=$(wc -l <"$work/log")
  sleep "$window"
  local fps
  fps=$(tail -n +$((lines + 1)) "$work/log" | tr -d '\r' | awk '$1 == "fps" {print $2}' | sort -g |
    awk '{v[NR] = $1} END {print NR ? v[int((NR + 1) / 2)] : 0}')
  local main=0 other=0 d3d=0 renderer=0 used
  for t in /proc/"$pid"/task/*; do
    used=$(($(awk '{print $14 + $15}' "$t/stat" 2>/dev/null || echo 0) - ${before[${t##*/}]:-0}))
    name="$(cat "$t/comm" 2>/dev/null || true)"
    case "$name" in
      wined3d_cs*) d3d=$((d3d + used)) ;;
      llvmpipe*) renderer=$((renderer + used)) ;;
      *) if [ "${t##*/}" = "$pid" ]; then main=$((main + used)); else other=$((other + used)); fi ;;
    esac
  done
  kill -INT "$game_pid" 2>/dev/null || true
  wait "$game_pid" 2>/dev/null || true
  game_pid=""
  awk -v m="$main" -v o="$other" -v d="$d3d" -v r="$renderer" -v hz="$tick" -v s="$window" -v f="$fps" \
    'BEGIN {k = 100 / hz / s; printf "%.1f %.1f %.1f %.1f %.1f %s\n", m * k, o * k, d * k, r * k, (m + o + d + r) * k, f}'
}
# "median (min-max)" of the numbers on stdin.
stats() {
  sort -g | awk '{v[NR] = $1} END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
    printf "%5.1f (%.1f-%.1f)", m, v[1], v[NR]}'
}

for ((k = 0; k < ${LOAD:-0}; ++k)); do
  (while :; do :; done) &
  busy+=("$!")
done
[ "${LOAD:-0}" -gt 0 ] && sleep 5
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
programs=("$exe")
[ -n "$peer" ] && programs+=("$peer")
for mode in ${MODES:-csmt=1 csmt=0}; do
  export WINE_D3D_CONFIG="$mode"
  declare -A m=() o=() d=() r=() t=() f=()
  for ((k = 0; k < runs; ++k)); do
    for ((p = 0; p < ${#programs[@]}; ++p)); do
      read -r a b c e s g < <(measure "${programs[p]}")
      m[$p]+="$a " o[$p]+="$b " d[$p]+="$c " r[$p]+="$e " t[$p]+="$s " f[$p]+="$g "
    done
  done
  for ((p = 0; p < ${#programs[@]}; ++p)); do
    name="${programs[p]}"
    [ "$p" = 1 ] && name="peer $name"
    echo "idle 60 fps game, $name, Wine Direct3D $mode, % of one core over ${window} s, $runs runs:"
    # shellcheck disable=SC2086  # the lists are words
    {
      printf "  main thread      %s\n" "$(printf "%s\n" ${m[$p]} | stats)"
      printf "  other threads    %s\n" "$(printf "%s\n" ${o[$p]} | stats)"
      printf "  wined3d_cs       %s\n" "$(printf "%s\n" ${d[$p]} | stats)"
      printf "  llvmpipe         %s\n" "$(printf "%s\n" ${r[$p]} | stats)"
      printf "  whole process    %s\n" "$(printf "%s\n" ${t[$p]} | stats)"
      printf "  frames a second  %s\n" "$(printf "%s\n" ${f[$p]} | stats)"
    }
  done
  unset m o d r t f
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
