#!/usr/bin/env bash
# Runs a game. By default Vorrel.exe under Wine, in a window (on a virtual
# X display started here when DISPLAY is not set); with --host the test
# host's program runs it without a window instead.
#   scripts/run.sh [--host] [-j N] [game data file] [more runtime options]
# With no file it runs the bundled example (examples/first). -j N (or
# VORREL_JOBS) sets the compile jobs of a build that is needed.
# Runtime options keep one meaning in both programs: -headless starts the
# game and ends it without running a frame; -frames N ends it after N
# frames; the test host runs the frames windowless (-windowless, its default).
# End a game by closing its window or with Ctrl-C; the exit status is the
# game's exit code (1 when the game file cannot be loaded).
# Each step says what it does; a build shows its progress and, when it
# fails, the compiler's errors (the whole output stays in build/<preset>-run.log).
# Vorrel.exe runs in a Wine prefix of its own beside the dependency cache
# (${XDG_CACHE_HOME:-~/.cache}/vorrel/wineprefix), so its saves outlive a
# rebuild.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
caller="$PWD"
cd "$root"

host=0
jobs="${VORREL_JOBS:-}"
while [ $# -gt 0 ]; do
  case "$1" in
    --host) host=1; shift ;;
    -j|--jobs) jobs="${2:?run: -j needs a number}"; shift 2 ;;
    -j[0-9]*) jobs="${1#-j}"; shift ;;
    *) break ;;
  esac
done
case "$jobs" in ''|*[!0-9]*) [ -z "$jobs" ] || { echo "run: -j needs a number, not '$jobs'" >&2; exit 2; } ;; esac
game=""
if [ $# -gt 0 ] && [ "${1:0:1}" != "-" ]; then game="$1"; shift; fi
# A relative path names a file from where the script was started.
if [ -n "$game" ] && [ "${game:0:1}" != "/" ] && [ -e "$caller/$game" ]; then game="$caller/$game"; fi

export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vorrel/ccache}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

# Ninja's "[N/M] ..." lines as one progress line: rewritten in place on a
# terminal, else a line at every tenth of the way.
progress() {
  local what="$1" line shown=-1 n m tenth printed=0
  local tty=0
  [ -t 2 ] && tty=1
  while IFS= read -r line; do
    [[ "$line" =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
    n="${BASH_REMATCH[1]}" m="${BASH_REMATCH[2]}"
    [ "$n" -gt 0 ] || continue  # the build system checking itself
    if [ "$tty" = 1 ]; then
      printf '\rrun: building %s %d/%d\033[K' "$what" "$n" "$m" >&2
      printed=1
    else
      tenth=$((n * 10 / m))
      if [ "$tenth" != "$shown" ]; then
        shown="$tenth"
        echo "run: building $what $n/$m" >&2
      fi
    fi
  done
  if [ "$printed" = 1 ]; then echo >&2; fi
  return 0
}

# Configures a preset when it has no build yet, then builds one target of
# it; on a failure shows what the compiler said and stops.
build_preset() {
  local preset="$1" target="$2" log="build/$1-run.log" status
  mkdir -p build
  if [ ! -f "build/$preset/build.ninja" ]; then
    echo "run: configuring the $preset build" >&2
    if ! cmake --preset "$preset" >"$log" 2>&1; then
      echo "run: configuring the $preset build failed:" >&2
      tail -n 40 "$log" >&2
      echo "run: the whole output is in $log" >&2
      exit 1
    fi
  fi
  set +e
  cmake --build --preset "$preset" --target "$target" ${jobs:+-j "$jobs"} >"$log" 2>&1 &
  local builder=$!
  tail -n +1 -s 0.2 -F --pid="$builder" "$log" 2>/dev/null | progress "$target ($preset)"
  wait "$builder"
  status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    echo "run: building $target ($preset) failed; the compiler said:" >&2
    if grep -q '^FAILED: ' "$log"; then sed -n '/^FAILED: /,$p' "$log" | head -n 200 >&2; else tail -n 60 "$log" >&2; fi
    echo "run: the whole output is in $log" >&2
    exit 1
  fi
}

# The set-up (packages, the Windows dependencies) is checked before
# anything that needs a package, once: a stamp records the scripts that did
# it and the dependency folder they made, and a later start with the same
# scripts and folder skips the check. The test host alone needs only the
# packages. The builds themselves are always brought up to date (a no-op
# when built).
stamp="build/.run-setup"
[ "$host" = 1 ] && stamp="build/.run-setup-host"
stamp_key="$(cat scripts/setup.sh scripts/build-win-deps.sh scripts/deps-recipes.sh | sha256sum | cut -c1-16)"
deps=""
done_before=0
if [ -f "$stamp" ]; then
  read -r key deps <"$stamp" || true
  if [ "$key" = "$stamp_key" ] && { [ "$host" = 1 ] || { [ -n "$deps" ] && [ -f "$deps/.complete" ]; }; }; then
    done_before=1
  fi
fi
if [ "$done_before" = 0 ]; then
  echo "run: checking the set-up (packages$([ "$host" = 1 ] || echo ", the Windows dependencies"))" >&2
  if [ "$host" = 1 ]; then
    bash scripts/setup.sh --packages >&2
  else
    bash scripts/setup.sh >&2
    deps="$(bash scripts/build-win-deps.sh --prefix)"
  fi
  mkdir -p build
  echo "$stamp_key $deps" >"$stamp"
else
  echo "run: set-up already done (remove $stamp to check it again)" >&2
fi

# The bundled example when no game is given (built by the test host's builder).
if [ -z "$game" ]; then
  build_preset native-release example_first
  game="build/native-release/examples/first/data.win"
fi
# A bundled example's game file and the files beside it (the extension
# example's DLLs) are built, or brought up to date.
in_clone="${game#"$root"/}"
if [[ "$in_clone" =~ ^(\./)?build/native-release/examples/([A-Za-z0-9_]+)/data\.win$ ]] &&
  [ -f "examples/${BASH_REMATCH[2]}/game.txt" ]; then
  build_preset native-release "example_${BASH_REMATCH[2]}"
fi
[ -f "$game" ] || { echo "run: no game data file at $game" >&2; exit 2; }
[ "${game:0:1}" = "/" ] || game="$root/$game"

# The program runs in the folder the script was started from, so that a
# relative file name among the options (-debugoutput FILE, -output FILE,
# -exit FILE) names a file there, as it would for the program itself.
if [ "$host" = 1 ]; then
  build_preset native-release vorrel
  echo "run: running $game on the test host, without a window (Ctrl-C ends it)" >&2
  cd "$caller"
  exec "$root/build/native-release/src/app/vorrel" -game "$game" "$@"
fi

export VORREL_WIN_DEPS="$deps"
build_preset windows Vorrel

# The prefix lives beside the dependency cache, outside build/: the game's
# saves (under drive_c/users/) outlive a rebuild.
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/vorrel/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# Wine's Direct3D command thread spins between frames (most of a core for
# an idle game): the calls are made on the game's thread instead.
export WINE_D3D_CONFIG="${WINE_D3D_CONFIG:-csmt=0}"
xvfb_pid=""
. scripts/null-sink.sh
cleanup() {
  null_sink_stop
  if [ -n "$xvfb_pid" ]; then
    # Wine's helper processes hold the display we started: end them first.
    wineserver -k >/dev/null 2>&1 || true
    kill "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      # In a session of its own: a terminal's Ctrl-C (SIGINT to this
      # script's process group) is the game's to take, and would end the
      # display under the game, which then exits with another status than
      # its ###game_end### line.
      setsid Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
      xvfb_pid=$!
      export DISPLAY=":$n"
      break
    fi
  done
  [ -n "$xvfb_pid" ] || { echo "run: no free display number for a virtual display" >&2; exit 2; }
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && break; sleep 0.1; done
  # Nobody can see or answer a dialog on a display started here: dialogs
  # print their text instead of waiting for an answer.
  export VORREL_DIALOGS=log
  echo "run: showing the game on the virtual display $DISPLAY (not visible; set DISPLAY to watch it); dialogs print to the log" >&2
else
  echo "run: showing the game on display $DISPLAY" >&2
fi
# Made on the first start (or brought up to date): Windows 10, unmanaged
# windows, no debugger.
bash scripts/wine-prefix.sh "build/wineprefix-run.log" || exit 2
# Without a sound server Wine probes ALSA and prints a page of errors: a
# null sink of our own takes the game's sound instead, and when none can be
# started Wine's ALSA driver is left out (the game then runs without sound).
if ! pactl info >/dev/null 2>&1; then
  if null_sink_start; then
    echo "run: no sound server: the game's sound goes to a silent one" >&2
  else
    export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winealsa.drv=d"
    echo "run: no sound server: the game runs without sound" >&2
  fi
fi
# Wine turns the command line's bytes into the program's text by the locale:
# a game path with letters outside ASCII arrives intact only under UTF-8.
if [ "$(locale charmap 2>/dev/null)" != "UTF-8" ]; then export LC_ALL=C.UTF-8; fi
echo "run: close the game's window or press Ctrl-C to end it" >&2
# The game runs in the background so that a SIGTERM sent to this script
# can be passed on as the request to end it (Wine hands SIGINT to the
# game's console handler; a terminal's Ctrl-C reaches the game directly).
cd "$caller"
# Through the Wine runner, which sets what the sound server and the
# software renderer need (it replaces itself with wine: the pid is the game's).
bash "$root/scripts/wine-run.sh" "$root/build/windows/Vorrel.exe" -game "$(winepath -w "$game")" "$@" &
game_pid=$!
trap ':' INT
trap 'kill -INT "$game_pid" 2>/dev/null || true' TERM
status=0
while :; do
  set +e
  wait "$game_pid"
  status=$?
  set -e
  kill -0 "$game_pid" 2>/dev/null || break
done
exit "$status"
