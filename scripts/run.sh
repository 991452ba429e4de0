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

build_preset() {
  local preset="$1" target="$2"
  [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target "$target" ${jobs:+-j "$jobs"} >/dev/null
}

# The bundled example when no game is given (built by the test host's builder).
if [ -z "$game" ]; then
  build_preset native-release example_first
  game="build/native-release/examples/first/data.win"
fi
# A bundled example's game file is built when it is missing.
if [ ! -f "$game" ] && [[ "$game" =~ ^(\./)?build/native-release/examples/([A-Za-z0-9_]+)/data\.win$ ]] &&
  [ -f "examples/${BASH_REMATCH[2]}/game.txt" ]; then
  build_preset native-release "example_${BASH_REMATCH[2]}"
fi
[ -f "$game" ] || { echo "run: no game data file at $game" >&2; exit 2; }

if [ "$host" = 1 ]; then
  build_preset native-release vorrel
  echo "run: running $game on the test host, without a window (Ctrl-C ends it)" >&2
  exec build/native-release/src/app/vorrel -game "$game" "$@"
fi

# The set-up (packages, the Windows dependencies) is checked once: a stamp
# records the scripts that did it and the dependency folder they made, and
# a later start with the same scripts and folder skips the check. The
# builds themselves are always brought up to date (a no-op when built).
stamp="build/.run-setup"
stamp_key="$(cat scripts/setup.sh scripts/build-win-deps.sh | sha256sum | cut -c1-16)"
deps=""
if [ -f "$stamp" ]; then
  read -r key deps <"$stamp" || true
  if [ "$key" != "$stamp_key" ] || [ -z "$deps" ] || [ ! -f "$deps/.complete" ]; then deps=""; fi
fi
if [ -z "$deps" ]; then
  echo "run: checking the set-up" >&2
  bash scripts/setup.sh >&2
  deps="$(bash scripts/build-win-deps.sh --prefix)"
  mkdir -p build
  echo "$stamp_key $deps" >"$stamp"
else
  echo "run: set-up already done (remove $stamp to check it again)" >&2
fi
export VORREL_WIN_DEPS="$deps"
build_preset windows Vorrel

export WINEPREFIX="${WINEPREFIX:-$root/build/windows/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
xvfb_pid=""
cleanup() {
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
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "run: creating the Wine prefix" >&2
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
  # Without a window manager, an unmanaged X11 window is destroyed at once.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
  wineserver -w
fi
# Wine turns the command line's bytes into the program's text by the locale:
# a game path with letters outside ASCII arrives intact only under UTF-8.
if [ "$(locale charmap 2>/dev/null)" != "UTF-8" ]; then export LC_ALL=C.UTF-8; fi
echo "run: close the game's window or press Ctrl-C to end it" >&2
# The game runs in the background so that a SIGTERM sent to this script
# can be passed on as the request to end it (Wine hands SIGINT to the
# game's console handler; a terminal's Ctrl-C reaches the game directly).
wine build/windows/Vorrel.exe -game "$(winepath -w "$game")" "$@" &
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
