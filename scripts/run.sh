#!/usr/bin/env bash
# Runs a game: Vorrel.exe under Wine (with a virtual display when none is
# set), or the test host's `vorrel -headless` with --headless.
#   scripts/run.sh [--headless] [game data file] [more runtime options]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

headless=0
if [ "${1:-}" = "--headless" ]; then headless=1; shift; fi
game="${1:-}"
[ $# -gt 0 ] && shift

build_preset() {
  local preset="$1" target="$2"
  [ -d "build/$preset" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target "$target" >/dev/null
}

# The bundled example when no game is given.
if [ -z "$game" ]; then
  build_preset native-release all 2>/dev/null || true
  for g in build/native-release/examples/*/data.win; do
    [ -f "$g" ] && { game="$g"; break; }
  done
fi

if [ "$headless" = 1 ]; then
  if ! grep -qs 'add_executable(vorrel\b' src/*/CMakeLists.txt; then
    echo "run: there is nothing to run yet: the runtime's program entry is not built." >&2
    exit 2
  fi
  build_preset native-release vorrel
  [ -n "$game" ] || { echo "run: no game data file given and no bundled example" >&2; exit 2; }
  exec build/native-release/src/runtime/vorrel -headless -game "$game" "$@"
fi

if ! grep -qs 'Vorrel' src/platform/CMakeLists.txt; then
  echo "run: there is nothing to run yet: Vorrel.exe has no program entry so far." >&2
  echo "run: use --headless to run a game on the test host once it can." >&2
  exit 2
fi
bash scripts/setup.sh
export VORREL_WIN_DEPS="$(bash scripts/build-win-deps.sh --prefix)"
build_preset windows Vorrel
[ -n "$game" ] || { echo "run: no game data file given and no bundled example" >&2; exit 2; }
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a bash scripts/wine-run.sh build/windows/Vorrel.exe -game "$game" "$@"
fi
exec bash scripts/wine-run.sh build/windows/Vorrel.exe -game "$game" "$@"
