#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's throw-away prefix.
# Used as CMake's cross-compiling emulator and by scripts/run.sh.
set -u
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root/build/windows/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# Wine's PulseAudio driver lets the sound server hold only three device
# periods (30 ms) of a program's output, whatever buffer the program asks
# for; the rest waits for Wine's feeder thread, which runs at the ordinary
# priority, so a busy machine starved the server (gaps of 20-50 ms at load
# 25-40). With a longer server latency the server takes all the program
# queues (about 60 ms), which keeps playing while that thread waits; the
# program's fill level, not this, sets the latency.
export PULSE_LATENCY_MSEC="${PULSE_LATENCY_MSEC:-200}"
mkdir -p "$WINEPREFIX"
exec wine "$@"
