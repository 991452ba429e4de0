# shellcheck shell=bash disable=SC2154  # the sourcing script sets the names below
# Sourced by scripts/build-win-deps.sh and scripts/build-host-deps.sh: how a
# Debian source package is chosen, fetched, unpacked and patched, and the
# recipes of the libraries both scripts build the same way. Both scripts
# hash this file into their cache key.
#
# The sourcing script provides:
#   versions[<pkg>]    the versions on offer, newest first (versions_of)
#   work, prefix, jobs the work folder, the install prefix, parallel jobs
#   target_args        cmake cache arguments that pick the compilers, flags
#                      and build type
#   zlib_args          cmake cache arguments that point at zlib
#   box2d_settings     the engine's settings header of the rigid-body library
# fetch writes "$work/status/<pkg>.version" (the line for versions.txt).

# versions_of <pkg>: versions of a source package on offer, newest first.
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
  ((${#sorted[@]} == 0)) || printf '%s\n' "${sorted[@]}"
}

# fetch <pkg>: downloads the newest version whose files are all served (apt
# checks them against the signed index), else the newest whose upstream
# tarball is served; unpacks it into $work/src/<pkg> and applies Debian's
# patches when they came too. Sets $src.
fetch() {
  local pkg="$1" dl="$work/dl/$1" v up nv f orig="" debian="" pick="" pick_debian=""
  mkdir -p "$dl" "$work/status"
  while read -r v; do
    nv="${v#*:}"          # no epoch
    up="${nv%-*}"         # no Debian revision
    if (cd "$dl" && apt-get source --download-only -q "$pkg=$v") >>"$dl/apt.log" 2>&1; then
      pick="$v"; pick_debian=1
      break
    fi
    if [ -z "$pick" ] && compgen -G "$dl/${pkg}_${up}.orig.tar.*" >/dev/null; then
      pick="$v"; pick_debian=""
    fi
  done <<<"${versions[$pkg]}"
  if [ -z "$pick" ]; then
    cat "$dl/apt.log"
    echo "no version of $pkg could be downloaded"
    return 1
  fi
  nv="${pick#*:}"
  up="${nv%-*}"
  for f in "$dl/${pkg}_${up}".orig.tar.*; do
    [ -f "$f" ] || continue
    case "$f" in *.asc) ;; *) orig="$f" ;; esac
  done
  [ -n "$orig" ] || { echo "no upstream tarball for $pkg $pick"; return 1; }
  if [ -n "$pick_debian" ]; then
    for f in "$dl/${pkg}_${nv}".debian.tar.*; do
      [ -f "$f" ] && debian="$f"
    done
  fi

  src="$work/src/$pkg"
  mkdir -p "$src"
  tar -xf "$orig" -C "$src" --strip-components=1
  # Extra upstream components unpack into a folder of their name.
  for f in "$dl/${pkg}_${up}".orig-*.tar.*; do
    [ -f "$f" ] || continue
    case "$f" in *.asc) continue ;; esac
    local comp="${f#"$dl/${pkg}_${up}".orig-}"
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
    echo "note: building $pkg $pick from its upstream tarball"
  fi
  echo "source: $pkg $pick"
}

# cmake_build <name> <source dir> [cache args...]: static, installed into
# the prefix.
cmake_build() {
  local name="$1" dir="$2"
  shift 2
  cmake -S "$dir" -B "$work/build/$name" -G Ninja \
    "${target_args[@]}" \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF \
    "$@"
  cmake --build "$work/build/$name" -j "$jobs"
  cmake --install "$work/build/$name"
}

# ---- the recipes both scripts share --------------------------------------------
build_libpng1.6() {
  fetch libpng1.6
  cmake_build libpng "$src" "${zlib_args[@]}" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -Dld-version-script=OFF
}

# Its SIMD code is assembly: the C paths, which the fuzz build's
# instrumentation sees too.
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
# library's headers; users define B2_USER_SETTINGS too.
build_box2d() {
  fetch box2d
  cp "$box2d_settings" "$src/include/box2d/b2_user_settings.h"
  cmake_build box2d "$src" \
    -DBOX2D_BUILD_UNIT_TESTS=OFF -DBOX2D_BUILD_TESTBED=OFF -DBOX2D_BUILD_DOCS=OFF -DBOX2D_USER_SETTINGS=ON
  [ -f "$prefix/include/box2d/b2_user_settings.h" ]
}

# libzip's cache arguments but for bzip2's (Debian's libbz2 on the test
# host, the cross-built one for Windows).
# shellcheck disable=SC2034  # used by the sourcing scripts
libzip_args=(-DENABLE_BZIP2=ON -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF
  -DENABLE_WINDOWS_CRYPTO=OFF
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF)
