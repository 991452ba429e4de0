#!/usr/bin/env bash
# Cross-builds the third-party libraries of the Windows build as static
# libraries for x86_64-w64-mingw32, from Debian's source packages.
#
#   scripts/build-win-deps.sh           build (or reuse) the prefix
#   scripts/build-win-deps.sh --prefix  print the prefix path, build nothing
#
# The prefix lives in the user's cache, outside the clone:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/vorrel/win-deps-<key>
# <key> hashes this script, the source package versions on offer and the
# cross compiler, so a second run reuses the prefix and a change rebuilds it.
# zlib is not built here: it comes from Debian's libz-mingw-w64-dev.
set -euo pipefail

self="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
# The rigid-body library is compiled with the engine's settings header.
box2d_settings="$(cd "$(dirname "$self")/.." && pwd)/src/physics/box2d/b2_user_settings.h"

packages=(libpng1.6 libjpeg-turbo giflib bzip2 libzip json-c freetype libogg libvorbisidec imgui box2d)
triple=x86_64-w64-mingw32
cc="$triple-gcc-posix"
cxx="$triple-g++-posix"
mingw_root="/usr/$triple"
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/vorrel"
jobs="$(nproc 2>/dev/null || echo 4)"

say() { echo "win-deps: $*"; }
die() { echo "win-deps: error: $*" >&2; exit 1; }

mode=build
case "${1:-}" in
  "") ;;
  --prefix) mode=prefix ;;
  -h|--help) sed -n '2,11p' "$self" | sed 's/^# \{0,1\}//'; exit 0 ;;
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

# Versions of a source package, newest first.
versions_of() {
  local v sorted=() i j t
  while read -r v; do
    [ -n "$v" ] && sorted+=("$v")
  done < <(apt-cache showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -u)
  for ((i = 1; i < ${#sorted[@]}; i++)); do
    for ((j = i; j > 0; j--)); do
      if dpkg --compare-versions "${sorted[j]}" gt "${sorted[j-1]}"; then
        t="${sorted[j]}"; sorted[j]="${sorted[j-1]}"; sorted[j-1]="$t"
      else
        break
      fi
    done
  done
  printf '%s\n' "${sorted[@]}"
}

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
key="$( { cat "$self" "$box2d_settings"; printf '%s' "$manifest"; } | sha256sum | cut -c1-12)"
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

# ---- fetching -----------------------------------------------------------------
# fetch <pkg>: downloads the newest version whose files are all served (apt
# checks them against the signed index), else the newest whose upstream
# tarball is served; unpacks it into $work/src/<pkg> and applies Debian's
# patches when they came too. Sets $src and $version.
fetch() {
  local pkg="$1" dl="$work/dl/$1" v up nv orig debian="" pick="" pick_debian=""
  mkdir -p "$dl"
  cd "$dl"
  while read -r v; do
    nv="${v#*:}"          # no epoch
    up="${nv%-*}"         # no Debian revision
    if apt-get source --download-only -q "$pkg=$v" >>"$dl/apt.log" 2>&1; then
      pick="$v"; pick_debian=1
      break
    fi
    if [ -z "$pick" ] && compgen -G "${pkg}_${up}.orig.tar.*" >/dev/null; then
      pick="$v"; pick_debian=""
    fi
  done <<<"${versions[$pkg]}"
  if [ -z "$pick" ]; then
    cat "$dl/apt.log"
    echo "no version of $pkg could be downloaded"
    return 1
  fi
  version="$pick"
  nv="${pick#*:}"
  up="${nv%-*}"
  orig=""
  for f in "${pkg}_${up}".orig.tar.*; do
    [ -f "$f" ] || continue
    case "$f" in *.asc) ;; *) orig="$f" ;; esac
  done
  [ -n "$orig" ] || { echo "no upstream tarball for $pkg $pick"; return 1; }
  for f in "${pkg}_${nv}".debian.tar.*; do
    [ -f "$f" ] && debian="$f"
  done

  src="$work/src/$pkg"
  mkdir -p "$src"
  tar -xf "$orig" -C "$src" --strip-components=1
  # Extra upstream components unpack into a folder of their name.
  for f in "${pkg}_${up}".orig-*.tar.*; do
    [ -f "$f" ] || continue
    case "$f" in *.asc) continue ;; esac
    local comp="${f#"${pkg}_${up}".orig-}"
    comp="${comp%.tar.*}"
    mkdir -p "$src/$comp"
    tar -xf "$f" -C "$src/$comp" --strip-components=1
  done
  if [ -n "$debian" ]; then
    rm -rf "$src/debian"
    tar -xf "$debian" -C "$src"
    if [ -f "$src/debian/patches/series" ]; then
      local line name level
      while read -r line; do
        line="${line%%#*}"
        read -r name level <<<"$line" || true
        [ -n "$name" ] || continue
        patch -d "$src" "${level:--p1}" -N -s --no-backup-if-mismatch -i "$src/debian/patches/$name" \
          || { echo "Debian patch $name of $pkg $pick does not apply"; return 1; }
      done <"$src/debian/patches/series"
    fi
    echo "$pkg $pick (with Debian's patches)" >"$work/status/$pkg.version"
  else
    echo "$pkg $pick (upstream source only: Debian's patch set is not served)" >"$work/status/$pkg.version"
  fi
  [ -n "$pick_debian" ] || echo "note: building $pkg $pick from its upstream tarball"
  echo "source: $pkg $pick"
}

# ---- building -----------------------------------------------------------------
# cmake_build <name> <source dir> [cache args...]
cmake_build() {
  local name="$1" dir="$2"
  shift 2
  cmake -S "$dir" -B "$work/build/$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF \
    "$@"
  cmake --build "$work/build/$name" -j "$jobs"
  cmake --install "$work/build/$name"
}

# Waits until another job has installed its library.
wait_for() {
  while [ ! -f "$work/status/$1" ]; do sleep 0.2; done
  [ "$(cat "$work/status/$1")" = 0 ] || { echo "needs $1, which failed"; return 1; }
}

zlib_args=(-DZLIB_LIBRARY="$mingw_root/lib/libz.a" -DZLIB_INCLUDE_DIR="$mingw_root/include")

build_libpng1.6() {
  fetch libpng1.6
  cmake_build libpng "$src" "${zlib_args[@]}" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -Dld-version-script=OFF
}

build_libjpeg-turbo() {
  fetch libjpeg-turbo
  cmake_build libjpeg-turbo "$src" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF \
    -DCMAKE_INSTALL_LIBDIR="$prefix/lib"  # its own GNUInstallDirs misplaces a relative one
}

build_json-c() {
  fetch json-c
  cmake_build json-c "$src" \
    -DBUILD_STATIC_LIBS=ON -DBUILD_APPS=OFF -DDISABLE_WERROR=ON -DDISABLE_EXTRA_LIBS=ON
}

build_freetype() {
  fetch freetype
  # With zlib "disabled" FreeType compiles its own copy with public names,
  # which clash with the real zlib at link time: give it the real one.
  cmake_build freetype "$src" "${zlib_args[@]}" \
    -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
    -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
}

build_libogg() {
  fetch libogg
  cmake_build libogg "$src" -DINSTALL_DOCS=OFF
}

# With the engine's settings header (32-point polygons), installed beside the
# library's headers; users define B2_USER_SETTINGS too (cmake/WinDependencies.cmake).
build_box2d() {
  fetch box2d
  cp "$box2d_settings" "$src/include/box2d/b2_user_settings.h"
  cmake_build box2d "$src" \
    -DBOX2D_BUILD_UNIT_TESTS=OFF -DBOX2D_BUILD_TESTBED=OFF -DBOX2D_BUILD_DOCS=OFF -DBOX2D_USER_SETTINGS=ON
}

build_libzip() {
  fetch libzip
  wait_for bzip2
  cmake_build libzip "$src" "${zlib_args[@]}" \
    -DBZIP2_LIBRARIES="$prefix/lib/libbz2.a" -DBZIP2_LIBRARY="$prefix/lib/libbz2.a" -DBZIP2_INCLUDE_DIR="$prefix/include" \
    -DENABLE_BZIP2=ON -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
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
