#!/usr/bin/env bash
# Makes the Wine prefix at $WINEPREFIX ready for Vorrel.exe, or brings an
# existing one up to date (on the X display in $DISPLAY):
#   - made once with wineboot when it holds no registry yet;
#   - unmanaged X11 windows (without a window manager, a managed window is
#     destroyed at once);
#   - Windows 10 as the version the prefix reports (Wine's default is
#     Windows 7, and WebSocket sockets need Windows 8 or newer);
#   - no debugger for a crashing program (it ends instead of waiting);
#   - Wine's own fonts (fonts-wine) in the prefix's Fonts folder.
# Each step is marked done in the prefix and skipped next time, so that a
# prefix made by an earlier version of this script is upgraded. Prints one
# line per step it takes; Wine's own output goes to the log given as the
# first argument (default: /dev/null). Used by scripts/run.sh and
# scripts/test.sh; no Wine server may be kept running (wineserver -p) for
# the prefix while it runs.
set -euo pipefail
log="${1:-/dev/null}"
: "${WINEPREFIX:?wine-prefix: WINEPREFIX is not set}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

step() { echo "wine-prefix: $*" >&2; }

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  step "making the Wine prefix in $WINEPREFIX (about a minute)"
  mkdir -p "$WINEPREFIX"
  wineboot -i >>"$log" 2>&1 || true
  wineserver -w
fi
if [ ! -f "$WINEPREFIX/.vorrel-unmanaged" ]; then
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >>"$log" 2>&1 || true
  wineserver -w
  touch "$WINEPREFIX/.vorrel-unmanaged"
fi
if [ ! -f "$WINEPREFIX/.vorrel-windows-10" ]; then
  step "setting the prefix's Windows version to Windows 10"
  winecfg /v win10 >>"$log" 2>&1 || true
  wineserver -w
  if [ "$(winecfg /v 2>/dev/null | tr -d '\r' | tail -n 1)" != "win10" ]; then
    echo "wine-prefix: could not set the Windows version of $WINEPREFIX to Windows 10" >&2
    exit 1
  fi
  touch "$WINEPREFIX/.vorrel-windows-10"
fi
if [ ! -f "$WINEPREFIX/.vorrel-no-debugger" ]; then
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f >>"$log" 2>&1 || true
  wineserver -w
  touch "$WINEPREFIX/.vorrel-no-debugger"
fi
# Wine's own fonts (Debian's fonts-wine: Marlett for the title-bar buttons,
# Tahoma, the System bitmap fonts). Debian's Wine 8 looks for them in a
# folder that does not exist ("/usr/share/wine/../fonts"), so they are never
# found there: the prefix gets them in its own Fonts folder, where Wine loads
# every font it finds. Done again until the package is installed.
wine_fonts=/usr/share/wine/fonts
if [ ! -f "$WINEPREFIX/.vorrel-wine-fonts" ] && [ -f "$wine_fonts/marlett.ttf" ]; then
  step "adding Wine's own fonts to the prefix"
  mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
  cp -n "$wine_fonts"/*.ttf "$wine_fonts"/*.fon "$WINEPREFIX/drive_c/windows/Fonts/"
  touch "$WINEPREFIX/.vorrel-wine-fonts"
fi
