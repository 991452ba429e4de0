#!/usr/bin/env bash
# Runs a game. By default Vorrel.exe under Wine, in a window (on a virtual
# X display started here when DISPLAY is not set); with --host the test
# host's program runs it without a window instead.
#   scripts/run.sh [--host] [game data file] [more runtime options]
# Runtime options keep one meaning in both programs: -headless starts the
# game and ends it without running a frame; the test host runs the frames
# windowless (-windowless, its default).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

host=0
if [ "${1:-}" = "--host" ]; then host=1; shift; fi
game=""
if [ $# -gt 0 ] && [ "${1:0:1}" != "-" ]; then game="$1"; shift; fi

export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vorrel/ccache}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

build_preset() {
  local preset="$1" target="$2"
  [ -d "build/$preset" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target "$target" >/dev/null
}

# The bundled example when no game is given (built by the test host's builder).
if [ -z "$game" ]; then
  build_preset native-release example_first
  game="build/native-release/examples/first/data.win"
fi
[ -f "$game" ] || { echo "run: no game data file at $game" >&2; exit 2; }

if [ "$host" = 1 ]; then
  build_preset native-release vorrel
  exec build/native-release/src/app/vorrel -game "$game" "$@"
fi

bash scripts/setup.sh
export VORREL_WIN_DEPS="$(bash scripts/build-win-deps.sh --prefix)"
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
      Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
      xvfb_pid=$!
      export DISPLAY=":$n"
      break
    fi
  done
  sleep 1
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
set +e
wine build/windows/Vorrel.exe -game "$(winepath -w "$game")" "$@"
status=$?
set -e
exit "$status"
