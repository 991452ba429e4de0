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
# Direct3D runs here on Mesa's software rasteriser, which by default starts
# a thread per processor (16 here) and wakes every one of them for each
# batch of draws it finishes, several times a frame: an idle 60 fps game's
# main thread spent about a third of its time on those wake-ups, and took
# 15-20 % of a core on a busy machine. Two threads cost the Windows tests no
# measurable time (the whole suite took 674 s against 695 s with 16, its
# drawing tests 245 s against 247 s) and bring that main thread under 10 %.
# Only this software renderer reads the variable; a Windows GPU driver does
# not.
export LP_NUM_THREADS="${LP_NUM_THREADS:-2}"
mkdir -p "$WINEPREFIX"
exec wine "$@"
