#!/usr/bin/env bash
# Cross-builds the third-party libraries of the Windows build as static
# libraries for x86_64-w64-mingw32, from Debian's source packages.
#
#   scripts/build-win-deps.sh           build (or reuse) the prefix
#   scripts/build-win-deps.sh --prefix  print the prefix path, build nothing
#
# The prefix lives in the user's cache, outside the clone:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/vorrel/win-deps-<key>
# <key> hashes this script, scripts/deps-recipes.sh (the fetching and the
# shared recipes), the source package versions on offer and the cross
# compiler, so a second run reuses the prefix and a change rebuilds it.
# zlib is not built here: it comes from Debian's libz-mingw-w64-dev.
set -euo pipefail

self="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
root="$(cd "$(dirname "$self")/.." && pwd)"
# The rigid-body library is compiled with the engine's settings header.
box2d_settings="$root/src/physics/box2d/b2_user_settings.h"

packages=(libpng1.6 libjpeg-turbo giflib bzip2 libzip json-c freetype libogg libvorbisidec imgui box2d)
triple=x86_64-w64-mingw32
cc="$triple-gcc-posix"
cxx="$triple-g++-posix"
mingw_root="/usr/$triple"
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/vorrel"
jobs="${VORREL_JOBS:-$(nproc 2>/dev/null || echo 4)}"

say() { echo "win-deps: $*"; }
die() { echo "win-deps: error: $*" >&2; exit 1; }

mode=build
case "${1:-}" in
  "") ;;
  --prefix) mode=prefix ;;
  -h|--help) sed -n '2,12p' "$self" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) die "unknown argument '$1' (use --prefix or nothing)" ;;
esac

# ---- source package index -------------------------------------------------
has_sources() { apt-cache showsrc --only-source libvorbisidec 2>/dev/null | grep -q '^Version:'; }

# Adds a deb-src entry copied from the system's own Debian source list.
ensure_sources() {
  has_sources && return 0
  [ "$(id -u)" -eq 0 ] || die "no Debian source index; as root this script adds a deb-src entry (or add one yourself and run apt-get update)"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >/etc/apt/sources.list.d/vorrel-deb-src.sources
  elif [ -f /etc/apt/sources.list ]; then
    sed -nE 's/^deb[[:space:]]+/deb-src /p' /etc/apt/sources.list \
      >/etc/apt/sources.list.d/vorrel-deb-src.list
  else
    die "no Debian source list found to copy a deb-src entry from"
  fi
  say "added a deb-src entry; updating the package index"
  apt-get update -q >/dev/null || die "apt-get update failed"
  has_sources || die "the source index lists no libvorbisidec after apt-get update"
}

# shellcheck source=scripts/deps-recipes.sh
. "$root/scripts/deps-recipes.sh"

ensure_sources
command -v "$cc" >/dev/null || die "$cc not found (install g++-mingw-w64-x86-64-posix)"
[ -f "$box2d_settings" ] || die "$box2d_settings not found"
[ -f "$mingw_root/lib/libz.a" ] || die "$mingw_root/lib/libz.a not found (install libz-mingw-w64-dev)"

declare -A versions
manifest=""
for p in "${packages[@]}"; do
  versions[$p]="$(versions_of "$p")"
  [ -n "${versions[$p]}" ] || die "the source index has no package '$p'"
  manifest+="$p ${versions[$p]//$'\n'/ }"$'\n'
done
manifest+="compiler $("$cxx" -dumpfullversion) $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev 2>/dev/null || true)"$'\n'
key="$( { cat "$self" "$root/scripts/deps-recipes.sh" "$box2d_settings"; printf '%s' "$manifest"; } | sha256sum | cut -c1-12)"
prefix="$cache_root/win-deps-$key"

if [ "$mode" = prefix ]; then
  echo "$prefix"
  exit 0
fi

if [ -f "$prefix/.complete" ]; then
  say "up to date: $prefix"
  exit 0
fi

# One build at a time per cache; a second caller waits and then reuses it.
mkdir -p "$cache_root"
exec 9>"$cache_root/win-deps.lock"
if ! flock -n 9; then
  say "another build is running; waiting for it"
  flock 9
fi
if [ -f "$prefix/.complete" ]; then
  say "up to date: $prefix"
  exit 0
fi

command -v cmake >/dev/null || die "cmake not found"
command -v ninja >/dev/null || die "ninja not found"
command -v patch >/dev/null || die "patch not found"

rm -rf "$prefix"
mkdir -p "$prefix"
work="$(mktemp -d "${TMPDIR:-/tmp}/vorrel-win-deps.XXXXXX")"
# A process and all its descendants.
process_tree() {
  local c
  echo "$1"
  for c in $(pgrep -P "$1" 2>/dev/null); do process_tree "$c"; done
}
# On an early exit, stops the jobs still building before removing their files.
cleanup() {
  trap - INT TERM
  set +e
  local p pids=""
  for p in $(jobs -p); do pids+=" $(process_tree "$p")"; done
  if [ -n "${pids// /}" ]; then
    kill $pids 2>/dev/null || true
    wait 2>/dev/null || true
  fi
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; } || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -p "$work/dl" "$work/src" "$work/build" "$work/log" "$work/status" "$work/gen"
started=$SECONDS

# Keep host .pc files out of the cross build.
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
export PKG_CONFIG_PATH=""

cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH $mingw_root $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

target_args=(-DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release)

# ---- building -----------------------------------------------------------------
# Waits until another job has installed its library.
wait_for() {
  while [ ! -f "$work/status/$1" ]; do sleep 0.2; done
  [ "$(cat "$work/status/$1")" = 0 ] || { echo "needs $1, which failed"; return 1; }
}

zlib_args=(-DZLIB_LIBRARY="$mingw_root/lib/libz.a" -DZLIB_INCLUDE_DIR="$mingw_root/include")

build_libzip() {
  fetch libzip
  wait_for bzip2
  cmake_build libzip "$src" "${zlib_args[@]}" \
    -DBZIP2_LIBRARIES="$prefix/lib/libbz2.a" -DBZIP2_LIBRARY="$prefix/lib/libbz2.a" -DBZIP2_INCLUDE_DIR="$prefix/include" \
    "${libzip_args[@]}"
}

# The next three have no CMake build of their own: a small generated one
# compiles their library sources.
build_giflib() {
  fetch giflib
  mkdir -p "$work/gen/giflib"
  cat >"$work/gen/giflib/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.16)
project(giflib C)
set(S "$src")
add_library(gif STATIC \${S}/dgif_lib.c \${S}/egif_lib.c \${S}/gifalloc.c \${S}/gif_err.c
  \${S}/gif_font.c \${S}/gif_hash.c \${S}/openbsd-reallocarray.c \${S}/quantize.c)
target_include_directories(gif PRIVATE \${S})
install(TARGETS gif ARCHIVE DESTINATION lib)
install(FILES \${S}/gif_lib.h DESTINATION include)
EOF
  cmake_build giflib "$work/gen/giflib"
}

build_bzip2() {
  fetch bzip2
  # On Windows bzlib.h declares the API as pointers to DLL functions unless
  # BZ_EXPORT is defined; the installed header defines it for static linking.
  { printf '/* Static library build: declare the functions themselves. */\n#ifndef BZ_EXPORT\n#define BZ_EXPORT\n#endif\n'
    cat "$src/bzlib.h"; } >"$work/gen/bzlib.h"
  mkdir -p "$work/gen/bzip2"
  cat >"$work/gen/bzip2/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.16)
project(bzip2 C)
set(S "$src")
add_library(bz2 STATIC \${S}/blocksort.c \${S}/huffman.c \${S}/crctable.c \${S}/randtable.c
  \${S}/compress.c \${S}/decompress.c \${S}/bzlib.c)
target_include_directories(bz2 PRIVATE \${S})
target_compile_definitions(bz2 PRIVATE BZ_EXPORT _FILE_OFFSET_BITS=64)
install(TARGETS bz2 ARCHIVE DESTINATION lib)
install(FILES "$work/gen/bzlib.h" DESTINATION include)
EOF
  cmake_build bzip2 "$work/gen/bzip2"
}

build_libvorbisidec() {
  fetch libvorbisidec
  wait_for libogg
  mkdir -p "$work/gen/tremor"
  cat >"$work/gen/tremor/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.16)
project(tremor C)
set(S "$src")
add_library(vorbisidec STATIC \${S}/mdct.c \${S}/block.c \${S}/window.c \${S}/synthesis.c
  \${S}/info.c \${S}/floor1.c \${S}/floor0.c \${S}/vorbisfile.c \${S}/res012.c
  \${S}/mapping0.c \${S}/registry.c \${S}/codebook.c \${S}/sharedbook.c)
target_include_directories(vorbisidec PRIVATE \${S} "$prefix/include")
target_compile_definitions(vorbisidec PRIVATE _REENTRANT
  LITTLE_ENDIAN=1234 BIG_ENDIAN=4321 BYTE_ORDER=1234)
install(TARGETS vorbisidec ARCHIVE DESTINATION lib)
install(FILES \${S}/ivorbiscodec.h \${S}/ivorbisfile.h \${S}/config_types.h DESTINATION include/tremor)
EOF
  cmake_build libvorbisidec "$work/gen/tremor"
}

# Dear ImGui ships sources only: the core, std::string helpers and the
# Win32 + Direct3D 11 backends, headers laid out as Debian's libimgui-dev.
build_imgui() {
  fetch imgui
  mkdir -p "$work/gen/imgui"
  cat >"$work/gen/imgui/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.16)
project(imgui CXX)
set(CMAKE_CXX_STANDARD 11)
set(S "$src")
add_library(imgui STATIC \${S}/imgui.cpp \${S}/imgui_draw.cpp \${S}/imgui_tables.cpp
  \${S}/imgui_widgets.cpp \${S}/imgui_demo.cpp \${S}/misc/cpp/imgui_stdlib.cpp
  \${S}/backends/imgui_impl_win32.cpp \${S}/backends/imgui_impl_dx11.cpp)
target_include_directories(imgui PRIVATE \${S})
install(TARGETS imgui ARCHIVE DESTINATION lib)
install(FILES \${S}/imgui.h \${S}/imconfig.h \${S}/imgui_internal.h \${S}/imstb_rectpack.h
  \${S}/imstb_textedit.h \${S}/imstb_truetype.h \${S}/misc/cpp/imgui_stdlib.h DESTINATION include/imgui)
install(FILES \${S}/backends/imgui_impl_win32.h \${S}/backends/imgui_impl_dx11.h DESTINATION include/imgui/backends)
EOF
  cmake_build imgui "$work/gen/imgui"
}

# ---- run all jobs concurrently ---------------------------------------------
run_job() {
  local pkg="$1" t0=$SECONDS rc
  set +e
  (set -e; "build_$pkg") >"$work/log/$pkg.log" 2>&1 </dev/null
  rc=$?
  echo "$rc" >"$work/status/$pkg"
  if [ "$rc" -eq 0 ]; then
    say "built $(cat "$work/status/$pkg.version" 2>/dev/null || echo "$pkg") in $((SECONDS - t0)) s"
  else
    say "$pkg FAILED"
  fi
}

say "building ${#packages[@]} libraries into $prefix"
for p in "${packages[@]}"; do
  run_job "$p" &
done
wait

failed=()
for p in "${packages[@]}"; do
  [ "$(cat "$work/status/$p" 2>/dev/null || echo 1)" = 0 ] || failed+=("$p")
done
if ((${#failed[@]})); then
  logs="$cache_root/win-deps-$key.logs"
  rm -rf "$logs"
  cp -r "$work/log" "$logs"
  for p in "${failed[@]}"; do
    echo "---- $p (last lines of $logs/$p.log)" >&2
    tail -n 25 "$work/log/$p.log" >&2
  done
  rm -rf "$prefix"
  die "could not build: ${failed[*]}"
fi

missing=()
for lib in png16 jpeg gif bz2 zip json-c freetype ogg vorbisidec imgui box2d; do
  [ -f "$prefix/lib/lib$lib.a" ] || missing+=("lib$lib.a")
done
[ -f "$prefix/include/box2d/b2_user_settings.h" ] || missing+=("include/box2d/b2_user_settings.h")
if ((${#missing[@]})); then
  rm -rf "$prefix"
  die "the build left out ${missing[*]}"
fi

for p in "${packages[@]}"; do cat "$work/status/$p.version"; done >"$prefix/versions.txt"
echo "zlib: libz-mingw-w64-dev $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev 2>/dev/null || echo '?')" >>"$prefix/versions.txt"
touch "$prefix/.complete"
rm -rf "$cache_root/win-deps-$key.logs"
say "done in $((SECONDS - started)) s: $prefix"
