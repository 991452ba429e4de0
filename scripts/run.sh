#!/usr/bin/env bash
# Runs a game: Vorrel.exe under Wine (with a virtual display when none is
# set), or the test host's `vorrel -headless` with --headless.
#   scripts/run.sh [--headless] [game data file] [more runtime options]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

headless=0
if [ "${1:-}" = "--headless" ]; then headless=1; shift; fi
# Until the Windows program entry exists, games run on the test host.
if ! grep -qs 'Vorrel' src/platform/CMakeLists.txt; then
  [ "$headless" = 1 ] || echo "run: Vorrel.exe has no program entry yet; running the test host headless." >&2
  headless=1
fi
game="${1:-}"
[ $# -gt 0 ] && shift

build_preset() {
  local preset="$1" target="$2"
  [ -d "build/$preset" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target "$target" >/dev/null
}

# The bundled example when no game is given.
if [ -z "$game" ]; then
  build_preset native-release example_first
  for g in build/native-release/examples/*/data.win; do
    [ -f "$g" ] && { game="$g"; break; }
  done
fi

if [ "$headless" = 1 ]; then
  build_preset native-release vorrel
  [ -n "$game" ] || { echo "run: no game data file given and no bundled example" >&2; exit 2; }
  exec build/native-release/src/app/vorrel -headless -game "$game" "$@"
fi

bash scripts/setup.sh
export VORREL_WIN_DEPS="$(bash scripts/build-win-deps.sh --prefix)"
build_preset windows Vorrel
[ -n "$game" ] || { echo "run: no game data file given and no bundled example" >&2; exit 2; }
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a bash scripts/wine-run.sh build/windows/Vorrel.exe -game "$game" "$@"
fi
exec bash scripts/wine-run.sh build/windows/Vorrel.exe -game "$game" "$@"
