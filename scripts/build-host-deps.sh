#!/usr/bin/env bash
# Builds third-party libraries for the test host from Debian's source
# packages, where Debian's -dev packages do not fit:
#   (default)  the rigid-body library, with the engine's settings header
#              (src/physics/box2d/b2_user_settings.h), as
#              scripts/build-win-deps.sh does for Windows
#   --fuzz     the outside decoders the engine hands outside input to (zlib,
#              libpng, libjpeg-turbo, giflib, json-c, libzip, FreeType,
#              libogg, Tremor, FFmpeg's demuxers and decoders), compiled
#              with the fuzz build's instrumentation (VORREL_FUZZ_CFLAGS:
#              coverage for libFuzzer, ASan, UBSan) so the fuzz targets see
#              and check their parsing; static libraries, and FFmpeg's as
#              shared objects under the names the video decoder opens
#
#   scripts/build-host-deps.sh [--fuzz]           build (or reuse) the prefix; prints it last
#   scripts/build-host-deps.sh [--fuzz] --prefix  print the prefix path, build nothing
#
# The prefix lives in the user's cache, outside the clone:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/vorrel/host-deps-<key> (fuzz-deps-<key>)
# <key> hashes this script, scripts/deps-recipes.sh (the fetching and the
# recipes shared with the Windows script), the settings header, the source
# package versions, the compiler and (--fuzz) the flags.
# cmake/Dependencies.cmake runs this script at configure; one build at a time
# per prefix kind, a second caller waits and reuses it.
set -euo pipefail

self="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
root="$(cd "$(dirname "$self")/.." && pwd)"
box2d_settings="$root/src/physics/box2d/b2_user_settings.h"
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/vorrel"
jobs="${VORREL_JOBS:-3}"
cc="${CC:-cc}"
cxx="${CXX:-c++}"

say() { echo "host-deps: $*" >&2; }
die() { echo "host-deps: error: $*" >&2; exit 1; }

mode=build
fuzz=0
for arg in "$@"; do
  case "$arg" in
    --prefix) mode=prefix ;;
    --fuzz) fuzz=1 ;;
    -h|--help) sed -n '2,24p' "$self" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown argument '$arg' (use --fuzz, --prefix or nothing)" ;;
  esac
done

[ -f "$box2d_settings" ] || die "$box2d_settings not found"

# shellcheck source=scripts/deps-recipes.sh
. "$root/scripts/deps-recipes.sh"

if [ "$fuzz" = 1 ]; then
  packages=(zlib libpng1.6 libjpeg-turbo giflib json-c libzip freetype libogg libvorbisidec ffmpeg)
  [ -n "${VORREL_FUZZ_CFLAGS:-}" ] || die "--fuzz needs VORREL_FUZZ_CFLAGS (the fuzz build's flags; cmake/Dependencies.cmake sets them)"
  flags="-O1 -gline-tables-only $VORREL_FUZZ_CFLAGS"
  # The flags above and nothing else (no optimisation level of a build type).
  build_type=(-DCMAKE_BUILD_TYPE=None)
  kind=fuzz-deps
else
  packages=(box2d)
  flags=""
  build_type=(-DCMAKE_BUILD_TYPE=Release)
  kind=host-deps
fi

declare -A versions
manifest=""
for p in "${packages[@]}"; do
  versions[$p]="$(versions_of "$p")"
  if [ -z "${versions[$p]}" ]; then
    # The Windows script is the one place that adds a deb-src entry when the
    # index has none.
    bash "$root/scripts/build-win-deps.sh" --prefix >/dev/null || true
    versions[$p]="$(versions_of "$p")"
  fi
  [ -n "${versions[$p]}" ] || die "the source index has no package '$p' (add a deb-src entry and run apt-get update)"
  manifest+="$p ${versions[$p]//$'\n'/ }"$'\n'
done

key="$( { cat "$self" "$root/scripts/deps-recipes.sh" "$box2d_settings"; printf '%s' "$manifest"; echo "$flags"; "$cxx" --version | head -n 1; "$cxx" -dumpmachine; } |
  sha256sum | cut -c1-12)"
prefix="$cache_root/$kind-$key"

if [ "$mode" = prefix ]; then
  echo "$prefix"
  exit 0
fi
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache_root"
exec 9>"$cache_root/$kind.lock"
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
mkdir -p "$prefix/lib" "$prefix/include"
work="$(mktemp -d "${TMPDIR:-/tmp}/vorrel-$kind.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/dl" "$work/src" "$work/build" "$work/log"
started=$SECONDS

# The compilers, the flags above, static and position independent.
target_args=(-DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" "${build_type[@]}"
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON)

# static_lib <name> <source dir> <files...>: a library without a build of
# its own that fits; the include folders come in $includes.
static_lib() {
  local name="$1" dir="$2" f objs=()
  shift 2
  mkdir -p "$work/build/$name"
  for f in "$@"; do
    # shellcheck disable=SC2086
    "$cc" $flags -fPIC $includes -c "$dir/$f" -o "$work/build/$name/${f%.c}.o" &
    objs+=("$work/build/$name/${f%.c}.o")
    [ "$(jobs -rp | wc -l)" -lt "$jobs" ] || wait -n
  done
  wait
  for f in "${objs[@]}"; do [ -f "$f" ] || return 1; done
  ar rcs "$prefix/lib/lib$name.a" "${objs[@]}"
}

# ---- the fuzz build's decoders ----------------------------------------------------
zlib_args=(-DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include")

# Debian's source leaves out the Windows files its CMake build lists.
build_zlib() {
  fetch zlib
  includes="-I$src"
  static_lib z "$src" adler32.c compress.c crc32.c deflate.c gzclose.c gzlib.c gzread.c gzwrite.c infback.c \
    inffast.c inflate.c inftrees.c trees.c uncompr.c zutil.c
  cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/"
}

build_giflib() {
  fetch giflib
  includes="-I$src"
  static_lib gif "$src" dgif_lib.c egif_lib.c gifalloc.c gif_err.c gif_font.c gif_hash.c openbsd-reallocarray.c quantize.c
  cp "$src/gif_lib.h" "$prefix/include/"
}

# bzip2-packed entries through Debian's libbz2, as the engine's own use of it.
build_libzip() {
  fetch libzip
  cmake_build libzip "$src" "${zlib_args[@]}" "${libzip_args[@]}"
}

build_libvorbisidec() {
  fetch libvorbisidec
  includes="-I$src -I$prefix/include -D_REENTRANT"
  static_lib vorbisidec "$src" mdct.c block.c window.c synthesis.c info.c floor1.c floor0.c vorbisfile.c \
    res012.c mapping0.c registry.c codebook.c sharedbook.c
  mkdir -p "$prefix/include/tremor"
  cp "$src/ivorbiscodec.h" "$src/ivorbisfile.h" "$src/config_types.h" "$prefix/include/tremor/"
}

# The containers the video player is given (WebM/Matroska, MP4, Ogg) and
# their usual codecs; no programs, encoders, muxers, filters, devices,
# network or hardware. Shared objects of Debian's names, found first by the
# fuzz programs (their run path); the decoder opens them in dependency
# order, so each finds the siblings it needs already loaded.
build_ffmpeg() {
  fetch ffmpeg
  mkdir -p "$work/build/ffmpeg"
  # shellcheck disable=SC2086
  (cd "$work/build/ffmpeg" && "$src/configure" --prefix="$prefix" --libdir="$prefix/lib" \
    --cc="$cc" --cxx="$cxx" --extra-cflags="$flags" --extra-ldflags="$VORREL_FUZZ_CFLAGS" \
    --enable-shared --disable-static --disable-programs --disable-doc --disable-debug --disable-stripping \
    --disable-asm --disable-autodetect --disable-network --disable-everything \
    --disable-avdevice --disable-avfilter --disable-postproc \
    --enable-protocol=file --enable-demuxer=matroska,mov,ogg \
    --enable-decoder=vp8,vp9,theora,h264,vorbis,opus,aac --enable-parser=vp8,vp9,h264,vorbis,opus,aac)
  make -C "$work/build/ffmpeg" -j "$jobs"
  make -C "$work/build/ffmpeg" install
}

# Each library's build log goes to the work folder; a failure is marked
# there and shown at the end (the build goes on with the others).
run() {
  local p="$1" t0=$SECONDS rc
  set +e
  (set -e; "build_$p") >"$work/log/$p.log" 2>&1 </dev/null
  rc=$?
  set -e
  if [ "$rc" -ne 0 ]; then
    echo "failed" >"$work/log/$p.failed"
    say "$p FAILED"
    return 0
  fi
  say "built $p in $((SECONDS - t0)) s"
}

say "building ${packages[*]} into $prefix"
failed=()
if [ "$fuzz" = 1 ]; then
  # FFmpeg (the longest) beside the others, which build in order (zlib first).
  run ffmpeg &
  for p in "${packages[@]}"; do
    [ "$p" = ffmpeg ] || run "$p"
  done
  wait
else
  run box2d
fi
for p in "${packages[@]}"; do [ ! -f "$work/log/$p.failed" ] || failed+=("$p"); done
if ((${#failed[@]})); then
  logs="$cache_root/$kind-$key.logs"
  rm -rf "$logs"
  cp -r "$work/log" "$logs"
  for p in "${failed[@]}"; do
    echo "---- $p (last lines of $logs/$p.log)" >&2
    tail -n 25 "$work/log/$p.log" >&2
  done
  rm -rf "$prefix"
  die "could not build: ${failed[*]}"
fi
if [ "$fuzz" = 1 ]; then
  libs=(lib/libz.a lib/libpng16.a lib/libjpeg.a lib/libgif.a lib/libjson-c.a lib/libzip.a lib/libfreetype.a
        lib/libogg.a lib/libvorbisidec.a lib/libavformat.so lib/libavcodec.so lib/libavutil.so lib/libswscale.so
        lib/libswresample.so)
else
  libs=(lib/libbox2d.a)
fi
for f in "${libs[@]}"; do [ -e "$prefix/$f" ] || { rm -rf "$prefix"; die "the build left out $f"; }; done
{ cat "$work"/status/*.version | sort; [ -z "$flags" ] || echo "flags: $flags"; } >"$prefix/versions.txt"
touch "$prefix/.complete"
rm -rf "$cache_root/$kind-$key.logs"
say "done in $((SECONDS - started)) s"
echo "$prefix"
