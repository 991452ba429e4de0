#!/usr/bin/env bash
# Set-up, both builds, the test-host tests, a smoke run of the fuzz targets
# and the Windows tests under Wine.
# Ends with one line "N passed, N failed" that counts both.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

jobs="${VORREL_JOBS:-$(nproc)}"
passed=0
failed=0
status=0

die() { echo "test: $*" >&2; echo "$passed passed, $((failed + 1)) failed"; exit 1; }

bash scripts/setup.sh || die "set-up failed"

werror=-DVORREL_WERROR=ON

# The compiler cache lives beside the dependency cache; paths are taken
# relative to the clone so another clone of the same sources hits it.
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vorrel/ccache}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"

# ctest prints "NN% tests passed, F tests failed out of T"
count() {
  local log="$1" line t f
  line="$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)"
  if [ -z "$line" ]; then
    if grep -q "No tests were found" "$log"; then return 0; fi
    failed=$((failed + 1)); status=1; return 0
  fi
  f="$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")"
  t="$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")"
  passed=$((passed + t - f))
  failed=$((failed + f))
  [ "$f" -eq 0 ] || status=1
}

# ---- source checks: includes against the declared layers, style of the change
# Each counts as one test.
check() {
  local name="$1"; shift
  if "$@"; then passed=$((passed + 1)); else echo "test: the $name check failed"; failed=$((failed + 1)); status=1; fi
}

# The base of the change: where this branch left main (or origin/main); on
# main itself, or where there is no main branch (CI), the commit before
# HEAD; nothing at all in a checkout without history.
format_base() {
  local head main
  head="$(git rev-parse -q --verify HEAD 2>/dev/null)" || return 1
  for main in main origin/main; do
    if git rev-parse -q --verify "$main^{commit}" >/dev/null 2>&1 &&
       [ "$(git rev-parse "$main")" != "$head" ]; then
      git merge-base HEAD "$main" && return 0
    fi
  done
  git rev-parse -q --verify "HEAD~1^{commit}" 2>/dev/null
}

format_changed() {
  local base
  if ! base="$(format_base)"; then
    echo "format: no earlier commit to compare with; nothing to check"
    return 0
  fi
  bash scripts/format.sh --check --changed "$base"
}

echo "== checks: layers and format"
check layer python3 scripts/layercheck.py
check format format_changed

# ---- test host ------------------------------------------------------------
echo "== test host: configure and build"
cmake --preset native $werror >build-native-configure.log 2>&1 || { cat build-native-configure.log; die "native configure failed"; }
cmake --build --preset native -j "$jobs" || die "native build failed"
rm -f build-native-configure.log

echo "== test host: tests"
mkdir -p build
UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset native -j "$jobs" 2>&1 | tee build/native-tests.log | grep -vE '^ +[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' 
count build/native-tests.log

# ---- test host under the thread sanitizer: only the tests that start threads -
tsan_tests='DecoderTest.ThreadedWorkersFeedALoopingStream|PlayGroupsTest.GroupLoadsInTheBackground|CollectorThreadedTest|DeferredReleaseTest|ThreadsPrintWholeLines|ThreadsShareThePools|ThreadBlockCaches|RunningWorkerReadsTheGameSpeedHook|NullArrayWrapperIsReportedAndSkipped|SlotsComeFromOtherThreads|DeferredFree|AsyncUnzipPostsExactlyOneEvent|SaveBuildsAnArchiveThatUnzipAccepts|TextureGroupTest.AsynchronousGroupLoadAdvancesOneStatePerFrame|TextureGroupTest.CancelledWithReadsInFlight|TextureGroupTest.AddExtCutsTheStripIntoCroppedFrames|TextureGroupTest.SkeletonAtlasPagesAreReadAndDecoded'
echo "== test host (thread sanitizer): configure and build"
cmake --preset native-tsan $werror >build/native-tsan-configure.log 2>&1 || { cat build/native-tsan-configure.log; die "native-tsan configure failed"; }
cmake --build --preset native-tsan -j "$jobs" --target core_tests audio_lib_tests file_format_tests sprite_tests || die "native-tsan build failed"

echo "== test host (thread sanitizer): threaded tests"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --preset native-tsan -j "$jobs" -R "$tsan_tests" 2>&1 | tee build/native-tsan-tests.log | grep -vE '^ +[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed'
count build/native-tsan-tests.log

# ---- fuzz targets: each a few seconds on its seeds (clang build in build/fuzz) -
# One check per target; a fuzz build that fails counts as one failed check.
echo "== fuzz targets: build and smoke run"
VORREL_JOBS="$jobs" bash scripts/fuzz.sh --smoke -j 4 >build/fuzz-smoke.log 2>&1
grep -v ' ok$' build/fuzz-smoke.log
fuzz_ok=$(grep -c '^fuzz smoke: .* ok$' build/fuzz-smoke.log)
fuzz_failed=$(grep -c '^fuzz smoke: .* FAILED$' build/fuzz-smoke.log)
[ $((fuzz_ok + fuzz_failed)) -gt 0 ] || fuzz_failed=1
passed=$((passed + fuzz_ok))
failed=$((failed + fuzz_failed))
[ "$fuzz_failed" -eq 0 ] || status=1

# ---- Windows build under Wine ------------------------------------------------
echo "== windows: configure and build"
VORREL_WIN_DEPS="$(bash scripts/build-win-deps.sh --prefix)" || die "no prefix for the Windows dependencies"
export VORREL_WIN_DEPS
cmake --preset windows $werror >build/windows-configure.log 2>&1 || { cat build/windows-configure.log; die "windows configure failed"; }
cmake --build --preset windows -j "$jobs" || die "windows build failed"

echo "== windows: tests under Wine"
xvfb_pid=""
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
      xvfb_pid=$!
      export DISPLAY=":$n"
      break
    fi
  done
  sleep 1
fi
export WINEPREFIX="$root/build/windows/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# Dialogs that would block an unattended run print to the log instead.
export VORREL_DIALOGS=log
# Made, or an existing one upgraded: unmanaged windows, Windows 10, and no
# debugger (a crashing test program must end instead of waiting in it).
bash scripts/wine-prefix.sh || die "the Wine prefix could not be made"
wineserver -p
# Start Wine's background services here, away from ctest's output pipes,
# which they would otherwise hold open.
wineboot >/dev/null 2>&1 || true
# A sound server with a null sink for the WASAPI output test.
. scripts/null-sink.sh
null_sink_start || echo "   (no sound server: the recorded audio check is skipped)"
ctest --preset windows -j 8 --timeout 600 --output-on-failure 2>&1 | tee build/windows-tests.log | grep -vE '^ +[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed'
count build/windows-tests.log
null_sink_stop
wineserver -k >/dev/null 2>&1 || true
[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$status" -eq 0 ]
