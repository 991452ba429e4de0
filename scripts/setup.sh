#!/usr/bin/env bash
# Installs what both builds need. Safe to run again: it does nothing when
# everything is already there.
#   scripts/setup.sh             the packages and the Windows dependencies
#   scripts/setup.sh --packages  the packages only (the test host's builds)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
packages_only=0
case "${1:-}" in
  "") ;;
  --packages) packages_only=1 ;;
  *) echo "setup: unknown argument '$1' (use --packages or nothing)" >&2; exit 2 ;;
esac

packages=(
  # toolchains and build tools
  build-essential cmake ninja-build pkg-config dpkg-dev ccache
  g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
  # Windows programs under Wine with a virtual display
  wine wine64 xvfb xauth libgl1-mesa-dri xdotool
  # Wine draws the title-bar buttons of every window with its Marlett font
  fonts-wine
  # test-host libraries
  zlib1g-dev libpng-dev libjpeg-dev libgif-dev libbz2-dev libzip-dev libjson-c-dev
  libfreetype-dev libogg-dev libvorbisidec-dev libimgui-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libboost-dev
  # video: the test host's decoder, the tests' media maker, and the plugins
  # that Wine's media decoding uses
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # fixtures, fuzzing and benchmark references
  fonts-dejavu-core vorbis-tools clang lua5.4 liblua5.4-dev python3
  python3-pil python3-numpy unzip
  # the room and text benchmarks' reference drawer (bench/graphics/room_vs_love.sh,
  # bench/text/run_love_compare.sh)
  love
  # the format check of scripts/test.sh
  clang-format
  # networking: the test host's HTTP and TLS libraries, and the loopback
  # peers of the network tests and benchmarks
  libcurl4-openssl-dev libssl-dev python3-websockets node-ws openssl curl
  # the flex layout kit's reference layouts (tests/kits/flexlayout: Node runs
  # npm's yoga-layout, which the test installs with npm)
  nodejs
  # sound server for the WASAPI output test; OpenAL Soft for the mixer benchmark
  pulseaudio pulseaudio-utils sox libopenal-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: root is needed to install packages (missing: ${missing[*]})" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if ! apt-get update -q >/dev/null; then
    echo "setup: apt-get update failed" >&2
    exit 1
  fi
  if ! apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null; then
    echo "setup: could not install: ${missing[*]}" >&2
    exit 1
  fi
fi

# Windows dependencies, cross-built once per set of package versions.
[ "$packages_only" = 1 ] && exit 0
if [ -x "$root/scripts/build-win-deps.sh" ] || [ -f "$root/scripts/build-win-deps.sh" ]; then
  bash "$root/scripts/build-win-deps.sh"
  # The Windows configure reads VORREL_WIN_DEPS from the environment.
  VORREL_WIN_DEPS="$(bash "$root/scripts/build-win-deps.sh" --prefix)"
  export VORREL_WIN_DEPS
  echo "setup: Windows dependencies in VORREL_WIN_DEPS=$VORREL_WIN_DEPS"
fi
