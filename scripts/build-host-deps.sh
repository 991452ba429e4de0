#!/usr/bin/env bash
# Builds the third-party libraries that the test host does not take from
# Debian's -dev packages: today the rigid-body library, compiled from
# Debian's source package with the engine's settings header
# (src/physics/box2d/b2_user_settings.h), as scripts/build-win-deps.sh does
# for Windows.
#
#   scripts/build-host-deps.sh           build (or reuse) the prefix; prints it last
#   scripts/build-host-deps.sh --prefix  print the prefix path, build nothing
#
# The prefix lives in the user's cache, outside the clone:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/vorrel/host-deps-<key>
# <key> hashes this script, the settings header, the source package version
# and the compiler. cmake/Dependencies.cmake runs this script at configure.
set -euo pipefail

self="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
root="$(cd "$(dirname "$self")/.." && pwd)"
settings="$root/src/physics/box2d/b2_user_settings.h"
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/vorrel"
jobs="${VORREL_JOBS:-3}"
cc="${CC:-cc}"
cxx="${CXX:-c++}"

say() { echo "host-deps: $*" >&2; }
die() { echo "host-deps: error: $*" >&2; exit 1; }

mode=build
case "${1:-}" in
  "") ;;
  --prefix) mode=prefix ;;
  -h|--help) sed -n '2,14p' "$self" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) die "unknown argument '$1' (use --prefix or nothing)" ;;
esac

[ -f "$settings" ] || die "$settings not found"

# The newest version of the source package on offer; the Windows script is
# the one place that adds a deb-src entry when the index has none.
newest_version() {
  apt-cache showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ {print $2}' |
    while read -r v; do echo "$v"; done | sort -u |
    { best=""; while read -r v; do
        if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best="$v"; fi
      done; echo "$best"; }
}
version="$(newest_version box2d)"
if [ -z "$version" ]; then
  bash "$root/scripts/build-win-deps.sh" --prefix >/dev/null || true
  version="$(newest_version box2d)"
fi
[ -n "$version" ] || die "the source index has no package 'box2d' (add a deb-src entry and run apt-get update)"

key="$( { cat "$self" "$settings"; echo "box2d $version"; "$cxx" -dumpfullversion; "$cxx" -dumpmachine; } |
  sha256sum | cut -c1-12)"
prefix="$cache_root/host-deps-$key"

if [ "$mode" = prefix ]; then
  echo "$prefix"
  exit 0
fi
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache_root"
exec 9>"$cache_root/host-deps.lock"
if ! flock -n 9; then
  say "another build is running; waiting for it"
  flock 9
fi
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

command -v cmake >/dev/null || die "cmake not found"
command -v ninja >/dev/null || die "ninja not found"
command -v patch >/dev/null || die "patch not found"

rm -rf "$prefix"
mkdir -p "$prefix"
work="$(mktemp -d "${TMPDIR:-/tmp}/vorrel-host-deps.XXXXXX")"
trap 'rm -rf "$work"' EXIT
log="$work/build.log"

build() {
  local nv up orig debian src="$work/src"
  cd "$work"
  apt-get source --download-only -q "box2d=$version" >"$log" 2>&1 || return 1
  nv="${version#*:}"
  up="${nv%-*}"
  orig="$(ls box2d_"$up".orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -n 1)"
  [ -n "$orig" ] || { echo "no upstream tarball for box2d $version" >>"$log"; return 1; }
  mkdir -p "$src"
  tar -xf "$orig" -C "$src" --strip-components=1
  debian="$(ls box2d_"$nv".debian.tar.* 2>/dev/null | head -n 1 || true)"
  if [ -n "$debian" ]; then
    tar -xf "$debian" -C "$src"
    if [ -f "$src/debian/patches/series" ]; then
      local line name level
      while read -r line; do
        line="${line%%#*}"
        read -r name level <<<"$line" || true
        [ -n "$name" ] || continue
        patch -d "$src" "${level:--p1}" -N -s --no-backup-if-mismatch -i "$src/debian/patches/$name" >>"$log" 2>&1 ||
          { echo "Debian patch $name does not apply" >>"$log"; return 1; }
      done <"$src/debian/patches/series"
    fi
  fi
  cp "$settings" "$src/include/box2d/b2_user_settings.h"
  # Position-independent, so that any test-host program or library links it.
  cmake -S "$src" -B "$work/build" -G Ninja \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF \
    -DBOX2D_BUILD_UNIT_TESTS=OFF -DBOX2D_BUILD_TESTBED=OFF -DBOX2D_BUILD_DOCS=OFF \
    -DBOX2D_USER_SETTINGS=ON >>"$log" 2>&1 || return 1
  cmake --build "$work/build" -j "$jobs" >>"$log" 2>&1 || return 1
  cmake --install "$work/build" >>"$log" 2>&1 || return 1
  [ -f "$prefix/lib/libbox2d.a" ] && [ -f "$prefix/include/box2d/b2_user_settings.h" ]
}

say "building box2d $version with the engine's settings into $prefix"
if ! (build); then
  tail -n 25 "$log" >&2
  rm -rf "$prefix"
  die "could not build box2d"
fi
echo "box2d $version (settings: src/physics/box2d/b2_user_settings.h)" >"$prefix/versions.txt"
touch "$prefix/.complete"
say "done"
echo "$prefix"
