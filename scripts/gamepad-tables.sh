#!/usr/bin/env bash
# Writes the built-in controller tables of the gamepad layer from Debian's
# libsdl2 source package (fetched as scripts/build-win-deps.sh fetches its
# sources, kept in the user's cache):
#
#   scripts/gamepad-tables.sh <out-dir>
#
# <out-dir>/GamepadMappingRows.inc   the Windows (DirectInput and XInput)
#                                    mapping strings, one C string a line
# <out-dir>/KnownControllerRows.inc  {vendor << 16 | product, type} rows
#
# Exits non-zero (writing nothing) when the source cannot be had; the build
# then keeps the engine's own rows.
set -euo pipefail
out="${1:?usage: gamepad-tables.sh <out-dir>}"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/vorrel/gamepad-tables"
mkdir -p "$cache" "$out"

src="$cache/src"
if [ ! -f "$cache/done" ]; then
  dl="$cache/dl"
  rm -rf "$dl" "$src"
  mkdir -p "$dl" "$src"
  (cd "$dl" && timeout 120 apt-get source --download-only -q libsdl2 >"$dl/apt.log" 2>&1) || {
    echo "gamepad-tables: libsdl2 source not available" >&2
    exit 1
  }
  orig="$(ls "$dl"/libsdl2_*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -1)"
  [ -n "$orig" ] || { echo "gamepad-tables: no upstream tarball" >&2; exit 1; }
  tar -xf "$orig" -C "$src" --strip-components=1 --wildcards \
    '*/src/joystick/SDL_gamecontrollerdb.h' '*/src/joystick/controller_type.c' '*/src/joystick/controller_type.h'
  touch "$cache/done"
fi

db="$src/src/joystick/SDL_gamecontrollerdb.h"
types_c="$src/src/joystick/controller_type.c"
types_h="$src/src/joystick/controller_type.h"
for f in "$db" "$types_c" "$types_h"; do [ -f "$f" ] || { echo "gamepad-tables: $f missing" >&2; exit 1; }; done

# The engine's own rows (GamepadMapping.cpp) stand for their GUIDs.
own='^"(03000000c82d00000531000000000000|03000000c82d00005106000000000000|03000000c82d00000290000000000000|030000004c0500006802000000000000),'

tmp="$out/.rows.$$"
# Rows of the XInput and DirectInput blocks; rows that depend on a hint
# are variants of another row and are left out, as is a second row for a GUID.
awk '
  /^#if SDL_JOYSTICK_XINPUT/ || /^#if SDL_JOYSTICK_DINPUT/ { keep = 1; next }
  /^#/ { keep = 0; next }
  keep && /^[[:space:]]*"/ {
    if (!match($0, /"[^"]*"/)) next
    line = substr($0, RSTART + 1, RLENGTH - 2)
    if (line ~ /hint:/) next
    guid = line; sub(/,.*/, "", guid)
    if (seen[guid]++) next
    if (line !~ /,$/) line = line ","
    printf "\"%splatform:Windows\",\n", line
  }' "$db" | grep -Ev "$own" >"$tmp"
[ -s "$tmp" ] || { rm -f "$tmp"; echo "gamepad-tables: no mapping rows found" >&2; exit 1; }
mv "$tmp" "$out/GamepadMappingRows.inc"

tmp="$out/.known.$$"
awk '
  FNR == NR {
    if (match($0, /k_eControllerType_[A-Za-z0-9_]+[[:space:]]*=[[:space:]]*[0-9]+/)) {
      s = substr($0, RSTART, RLENGTH); name = s; sub(/[[:space:]]*=.*/, "", name)
      value = s; sub(/.*=[[:space:]]*/, "", value); type[name] = value
    }
    next
  }
  /MAKE_CONTROLLER_ID\(/ {
    line = $0
    if (!match(line, /MAKE_CONTROLLER_ID\([[:space:]]*0x[0-9a-fA-F]+[[:space:]]*,[[:space:]]*0x[0-9a-fA-F]+[[:space:]]*\)[[:space:]]*,[[:space:]]*k_eControllerType_[A-Za-z0-9_]+/)) next
    s = substr(line, RSTART, RLENGTH)
    gsub(/[[:space:]]/, "", s)
    split(s, parts, /[(),]/)
    name = parts[5]
    if (!(name in type)) next
    printf "{0x%s%su, %s},\n", substr(parts[2], 3), substr(parts[3], 3), type[name]
  }' "$types_h" "$types_c" | awk '{ print tolower($1) " " $2 }' | sed 's/^{0x\([0-9a-f]*\)u,/{0x\1u,/' >"$tmp"
[ -s "$tmp" ] || { rm -f "$tmp"; echo "gamepad-tables: no controller rows found" >&2; exit 1; }
mv "$tmp" "$out/KnownControllerRows.inc"
echo "gamepad-tables: $(wc -l <"$out/GamepadMappingRows.inc") mapping rows, $(wc -l <"$out/KnownControllerRows.inc") controller rows"
