#!/usr/bin/env bash
# scripts/run.sh as a user runs it, on a built tree under Wine:
#  - the first start checks the set-up and records it, the second skips it;
#  - the exit status is the game's exit code;
#  - relative names (the game, -debugoutput FILE) are taken from the folder
#    the script was started in;
#  - a game path with letters outside ASCII works from a non-UTF-8 shell;
#  - Ctrl-C (SIGINT to the run's process group, as a terminal sends it) and
#    SIGTERM to the script end a game stuck in an endless loop: the end
#    line, then the watchdog, exit status 0;
#  - Ctrl-C while an uncaught error's dialog is open: the end line and the
#    exit status give the same code;
#  - the network example runs to its end in a Wine prefix the script makes
#    (it reports Windows 10, which the example's WebSocket part needs),
#    without a page of sound-system errors before the game's output;
#  - Ctrl-C ends a game shown on the script's own virtual display with the
#    status its end line gives (the display outlives the Ctrl-C).
# usage: run_script_test.sh SOURCE_DIR VORREL_BUILD_EXE
set -uo pipefail
# A dialog would wait for an answer nobody gives.
export VORREL_DIALOGS=log
src="$1"
builder="$2"
work="$(mktemp -d)"
fresh="$work/prefix"
trap 'WINEPREFIX="$fresh" wineserver -k >/dev/null 2>&1; rm -rf "$work"' EXIT
passed=0
failed=0
check() {  # check NAME CONDITION-STATUS
  if [ "$2" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $1" >&2; fi
}

game() {  # game NAME TEXT
  printf '%s' "$2" >"$work/$1.txt"
  bash "$src/scripts/wine-run.sh" "$builder" -o "$(winepath -w "$work/$1.win")" "$(winepath -w "$work/$1.txt")" >/dev/null ||
    { echo "cannot build $1" >&2; exit 1; }
}
header='[game]
name = probe
format_version = 17
game_speed = 60
debugger_disabled = true
'
game quick "$header
[code c_step]
push.i.e 5
conv.i.v
call.i game_end(1)
popz.v

[object o]
event step 0 = c_step

[room r0]
instance o 0 0
"
game stuck "$header
[code c_step]
push.s \"probe: looping\"
conv.s.v
call.i show_debug_message(1)
popz.v
forever:
b forever

[object o]
event step 0 = c_step

[room r0]
instance o 0 0
"

game idle "$header
[code c_create]
push.s \"probe: idle\"
conv.s.v
call.i show_debug_message(1)
popz.v

[object o]
event create = c_create

[room r0]
instance o 0 0
"

# ---- set-up stamp: checked on the first start, skipped on the second
rm -f "$src/build/.run-setup"
bash "$src/scripts/run.sh" "$work/quick.win" >"$work/first.out" 2>&1
status=$?
check "first start exits with the game's code (got $status)" $([ "$status" -eq 5 ]; echo $?)
grep -q "run: checking the set-up" "$work/first.out"
check "first start checks the set-up" $?
bash "$src/scripts/run.sh" "$work/quick.win" >"$work/second.out" 2>&1
status=$?
check "second start exits with the game's code (got $status)" $([ "$status" -eq 5 ]; echo $?)
! grep -q "run: checking the set-up" "$work/second.out"
check "second start skips the set-up" $?
grep -q "run: set-up already done" "$work/second.out"
check "second start says the set-up is done" $?
grep -q "run: close the game's window or press Ctrl-C to end it" "$work/second.out"
check "the script says how to end the game" $?
grep -q "run: showing the game on display" "$work/second.out"
check "the script says where the game shows" $?

# ---- relative names from the folder the script was started in: the game
# file, and the file of -debugoutput (not in the clone's root)
mkdir -p "$work/from"
rm -f "$src/relative-trace.txt"
(cd "$work/from" && bash "$src/scripts/run.sh" ../quick.win -debugoutput relative-trace.txt) >"$work/relative.out" 2>&1
status=$?
check "a relative game path from the starting folder runs (got $status)" $([ "$status" -eq 5 ]; echo $?)
grep -q "SavePrePend = " "$work/from/relative-trace.txt" 2>/dev/null
check "a relative -debugoutput file is written in the starting folder" $?
[ ! -e "$src/relative-trace.txt" ]
check "a relative -debugoutput file is not written in the clone's root" $?
rm -f "$src/relative-trace.txt"

# ---- a game in a folder named outside ASCII, from a shell whose locale is
# not UTF-8 (the path still reaches the program whole)
folder="$work/$(printf 'vorrel_\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1_\xe7\x9b\xae\xe5\xbd\x95')"
mkdir -p "$folder"
cp "$work/quick.win" "$folder/game.win"
LANG=C LC_ALL=C bash "$src/scripts/run.sh" "$folder/game.win" >"$work/nonascii.out" 2>&1
status=$?
check "a game in a non-ASCII folder runs to its exit code (got $status)" $([ "$status" -eq 5 ]; echo $?)

# ---- ending a stuck game: SIGINT to the process group, SIGTERM to the script
end_stuck() {  # end_stuck NAME SIGNAL WHOLE-GROUP
  local out="$work/$1.out"
  setsid bash "$src/scripts/run.sh" "$work/stuck.win" >"$out" 2>&1 &
  local pid=$!
  for _ in $(seq 300); do grep -q "probe: looping" "$out" && break; sleep 0.1; done
  if [ "$3" = 1 ]; then kill -"$2" -- "-$pid"; else kill -"$2" "$pid"; fi
  local waited=0
  while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 300 ]; do sleep 0.1; waited=$((waited + 1)); done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL -- "-$pid" 2>/dev/null
    check "$1: the game ended" 1
    return
  fi
  wait "$pid"
  local status=$?
  check "$1: exit status 0 (got $status)" $([ "$status" -eq 0 ]; echo $?)
  grep -q "###game_end###0" "$out"
  check "$1: the end line" $?
  grep -q "did not end when asked" "$out"
  check "$1: the watchdog ended the stuck game" $?
}
end_stuck ctrl-c INT 1
end_stuck sigterm TERM 0

# ---- Ctrl-C while the error dialog of an uncaught error is open (shown on
# the display, not logged): the end line and the exit status agree
game failing "$header
[code c_step]
push.s \"probe: failing\"
conv.s.v
call.i show_debug_message(1)
popz.v
push.i.e 99
conv.i.v
call.i room_goto(1)
popz.v

[object o]
event step 0 = c_step

[room r0]
instance o 0 0
"
out="$work/error-dialog.out"
env -u VORREL_DIALOGS setsid bash "$src/scripts/run.sh" "$work/failing.win" >"$out" 2>&1 &
pid=$!
for _ in $(seq 300); do grep -q "probe: failing" "$out" && break; sleep 0.1; done
sleep 3
kill -INT -- "-$pid"
waited=0
while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 300 ]; do sleep 0.1; waited=$((waited + 1)); done
if kill -0 "$pid" 2>/dev/null; then
  kill -KILL -- "-$pid" 2>/dev/null
  check "error dialog: the game ended" 1
else
  wait "$pid"
  status=$?
  line="$(grep -ao '###game_end###[0-9-]*' "$out" | head -n 1)"
  check "error dialog: one end line (got '$line')" $([ -n "$line" ] && [ "$(grep -ac '###game_end###' "$out")" -eq 1 ]; echo $?)
  check "error dialog: the exit status $status is the end line's" $([ "$line" = "###game_end###$status" ]; echo $?)
  check "error dialog: an uncaught error ends with exit status 1 (got $status)" $([ "$status" -eq 1 ]; echo $?)
fi

# ---- the network example in a prefix of the script's own making
cp "$src/examples/network/game.txt" "$work/network.txt"
bash "$src/scripts/wine-run.sh" "$builder" -o "$(winepath -w "$work/network.win")" "$(winepath -w "$work/network.txt")" \
  >/dev/null || { echo "cannot build the network example" >&2; exit 1; }
WINEPREFIX="$fresh" timeout 240 bash "$src/scripts/run.sh" "$work/network.win" >"$work/network.out" 2>&1
status=$?
check "the network example ends with exit status 0 (got $status)" $([ "$status" -eq 0 ]; echo $?)
grep -q "wine-prefix: setting the prefix's Windows version to Windows 10" "$work/network.out"
check "the script makes its prefix report Windows 10" $?
WINEPREFIX="$fresh" wine reg query 'HKLM\Software\Microsoft\Windows NT\CurrentVersion' /v CurrentVersion 2>/dev/null |
  tr -d '\r' | grep -q 'REG_SZ *10\.0$'
check "the prefix reports Windows 10" $?
grep -q "ws client: got welcome" "$work/network.out"
check "the WebSocket exchange is done" $?
grep -q "all three exchanges done, ending the game" "$work/network.out"
check "every exchange of the network example is done" $?
! grep -q -e "Illegal socket index" -e "only available on Windows 8" "$work/network.out"
check "no socket error" $?
! grep -q "^ALSA lib" "$work/network.out"
check "no sound-system errors" $?

# ---- the extension example as its README line runs it: the script builds
# it with a DLL for each program beside the game, and Vorrel.exe loads its own
(cd "$src" && timeout 900 bash scripts/run.sh build/native-release/examples/extension/data.win) >"$work/extension.out" 2>&1
status=$?
check "the extension example ends with exit status 0 (got $status)" $([ "$status" -eq 0 ]; echo $?)
grep -q "extension: 2 + 3.5 = 5.50" "$work/extension.out"
check "the extension example's DLL adds" $?
grep -q "extension: async event 42" "$work/extension.out"
check "the extension example's DLL posts its event" $?
! grep -q "Looks like a Mac/Linux binary" "$work/extension.out"
check "Vorrel.exe is not handed the test host's library" $?

# ---- Ctrl-C to a game on the display the script starts itself
out="$work/own-display.out"
env -u DISPLAY setsid bash "$src/scripts/run.sh" "$work/idle.win" >"$out" 2>&1 &
pid=$!
for _ in $(seq 300); do grep -q "probe: idle" "$out" && break; sleep 0.1; done
kill -INT -- "-$pid"
waited=0
while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 300 ]; do sleep 0.1; waited=$((waited + 1)); done
if kill -0 "$pid" 2>/dev/null; then
  kill -KILL -- "-$pid" 2>/dev/null
  check "own display: the game ended" 1
else
  wait "$pid"
  status=$?
  check "own display: exit status 0, as the end line says (got $status)" $([ "$status" -eq 0 ]; echo $?)
  grep -q "###game_end###0" "$out"
  check "own display: the end line" $?
  ! grep -q "X connection to .* broken" "$out"
  check "own display: the display outlived the Ctrl-C" $?
fi

[ "$failed" -eq 0 ] || { for f in "$work"/*.out; do echo "== $f"; grep -v '^ALSA' "$f" | tail -20; done; }
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
