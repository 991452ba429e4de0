#!/usr/bin/env bash
# Runs each interpreter benchmark next to the same program in Lua 5.4 and
# CPython and prints the times and the ratio to Lua.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build/native-release}"
exe="$build/bench/interpreter/interpreter_bench"
[ -x "$exe" ] || { cmake --preset native-release -S "$root" >/dev/null; cmake --build "$build" --target interpreter_bench >/dev/null; }

declare -A LUA PY
LUA[fib]='local function fib(n) if n < 2 then return n end return fib(n-1) + fib(n-2) end; local r = fib(30)'
PY[fib]=$'def fib(n):\n    return n if n < 2 else fib(n-1) + fib(n-2)\nfib(30)'
LUA[intloop]='local s, i = 0, 0; while i < 100000000 do s = s + i; i = i + 1 end'
PY[intloop]=$'s = 0\ni = 0\nwhile i < 100000000:\n    s = s + i\n    i = i + 1'
LUA[floatloop]='local x, i = 0.0, 0; while i < 10000000 do x = (x * 1.5 + 0.25) / 1.0001; i = i + 1 end'
PY[floatloop]=$'x = 0.0\ni = 0\nwhile i < 10000000:\n    x = (x * 1.5 + 0.25) / 1.0001\n    i = i + 1'
LUA[strcat]='local s, i = "", 0; while i < 100000 do s = s .. "x"; i = i + 1 end'
PY[strcat]=$'s = ""\ni = 0\nwhile i < 100000:\n    s = s + "x"\n    i = i + 1'
LUA[builtincalls]='local f = math.abs; local i = 0; while i < 10000000 do i = f(i) + 1 end'
PY[builtincalls]=$'f = abs\ni = 0\nwhile i < 10000000:\n    i = f(i) + 1'
LUA[scriptcalls]='local function add1(x) return x + 1 end; local i = 0; while i < 10000000 do i = add1(i) end'
PY[scriptcalls]=$'def add1(x):\n    return x + 1\ni = 0\nwhile i < 10000000:\n    i = add1(i)'

timeit() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc; }

printf "%-14s %10s %10s %10s %12s\n" benchmark vorrel lua5.4 python3 vorrel/lua
for name in fib intloop floatloop strcat builtincalls scriptcalls; do
  v=$("$exe" "$name" | awk '{print $2}')
  l=$(timeit lua5.4 -e "${LUA[$name]}")
  p=$(timeit python3 -c "${PY[$name]}")
  printf "%-14s %10.3f %10.3f %10.3f %12.2f\n" "$name" "$v" "$l" "$p" "$(echo "$v / $l" | bc -l)"
done
