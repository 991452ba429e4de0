#!/usr/bin/env bash
# Runs each interpreter benchmark as whole processes next to the same
# program in Lua 5.4 and Debian's CPython (/usr/bin/python3, the programs
# inside a function so that they use locals), and prints the minimum and
# median wall time of RUNS runs per side and, for each pair of runs made
# next to each other, the ratio to Lua: median, min and max.
# The sides of one run follow each other (paired), so that a change of
# machine load touches all of them alike. Every Vorrel program also runs
# without the fused instruction sequences (the "unfused" column), and in
# each form a compiler emits (FORMS, default all): "d" values that start as
# doubles, "i" as int32 values (the row's name gets ".i"), and for the rows
# with a struct "lit" and "lit.i", the struct made as a struct literal is.
# The rows ending in .game run the program as an event of a built game.
#   RUNS=5 FORMS="d i lit lit.i" bench/interpreter/run.sh [name...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build/native-release}"
exe="$build/bench/interpreter/interpreter_bench"
runs="${RUNS:-5}"
lua="${LUA:-lua5.4}"
python="${PYTHON:-/usr/bin/python3}"
[ -x "$exe" ] || { cmake --preset native-release -S "$root" >/dev/null; cmake --build "$build" --target interpreter_bench >/dev/null; }
command -v "$lua" >/dev/null || { echo "$lua is missing (apt-get install lua5.4)" >&2; exit 1; }
[ -x "$python" ] || { echo "$python is missing" >&2; exit 1; }

declare -A LUA PY
LUA[fib]='local function fib(n) if n < 2 then return n end return fib(n-1) + fib(n-2) end; local r = fib(30)'
PY[fib]=$'def fib(n):\n    return n if n < 2 else fib(n-1) + fib(n-2)\ndef main():\n    fib(30)\nmain()'
LUA[intloop]='local s, i = 0, 0; while i < 100000000 do s = s + i; i = i + 1 end'
PY[intloop]=$'def main():\n    s = 0\n    i = 0\n    while i < 100000000:\n        s = s + i\n        i = i + 1\nmain()'
LUA[floatloop]='local x, i = 0.0, 0; while i < 10000000 do x = (x * 1.5 + 0.25) / 1.0001; i = i + 1 end'
PY[floatloop]=$'def main():\n    x = 0.0\n    i = 0\n    while i < 10000000:\n        x = (x * 1.5 + 0.25) / 1.0001\n        i = i + 1\nmain()'
LUA[strcat]='local s, i = "", 0; while i < 100000 do s = s .. "x"; i = i + 1 end'
PY[strcat]=$'def main():\n    s = ""\n    i = 0\n    while i < 100000:\n        s = s + "x"\n        i = i + 1\nmain()'
LUA[builtincalls]='local f = math.abs; local i = 0; while i < 10000000 do i = f(i) + 1 end'
PY[builtincalls]=$'def main():\n    f = abs\n    i = 0\n    while i < 10000000:\n        i = f(i) + 1\nmain()'
LUA[scriptcalls]='local function add1(x) return x + 1 end; local i = 0; while i < 10000000 do i = add1(i) end'
PY[scriptcalls]=$'def add1(x):\n    return x + 1\ndef main():\n    i = 0\n    while i < 10000000:\n        i = add1(i)\nmain()'
# Instance variables: fields of an object (a table in Lua).
LUA[instvars]='local o = {s = 0, i = 0}; while o.i < 10000000 do o.s = o.s + o.i; o.i = o.i + 1 end'
PY[instvars]=$'class O:\n    pass\ndef main():\n    o = O()\n    o.s = 0\n    o.i = 0\n    while o.i < 10000000:\n        o.s = o.s + o.i\n        o.i = o.i + 1\nmain()'
# Global variables: the languages' own globals.
LUA[globals]='gs, gi = 0, 0; while gi < 10000000 do gs = gs + gi; gi = gi + 1 end'
PY[globals]=$'gs = 0\ngi = 0\ndef main():\n    global gs, gi\n    while gi < 10000000:\n        gs = gs + gi\n        gi = gi + 1\nmain()'
# Arrays: 10,000 passes adding 1 to each of 1,000 elements.
LUA[arrays]='local a, j, k = {}, 0, 0; while j < 1000 do a[j] = 0; j = j + 1 end; while k < 10000 do j = 0; while j < 1000 do a[j] = a[j] + 1; j = j + 1 end; k = k + 1 end'
PY[arrays]=$'def main():\n    a = [0] * 1000\n    k = 0\n    while k < 10000:\n        j = 0\n        while j < 1000:\n            a[j] = a[j] + 1\n            j = j + 1\n        k = k + 1\nmain()'
# 2D arrays: 100 passes adding 1 to each element of a 100 x 100 array.
LUA[arrays2d]='local a, i = {}, 0; while i < 100 do local r, j = {}, 0; while j < 100 do r[j] = 0; j = j + 1 end; a[i] = r; i = i + 1 end; local k = 0; while k < 100 do i = 0; while i < 100 do local j = 0; while j < 100 do a[i][j] = a[i][j] + 1; j = j + 1 end; i = i + 1 end; k = k + 1 end'
PY[arrays2d]=$'def main():\n    a = [[0] * 100 for _ in range(100)]\n    k = 0\n    while k < 100:\n        i = 0\n        while i < 100:\n            j = 0\n            while j < 100:\n                a[i][j] = a[i][j] + 1\n                j = j + 1\n            i = i + 1\n        k = k + 1\nmain()'
# Struct members: a member of a struct held in a local.
LUA[structupdate]='local s, i = {x = 0, y = 0, vx = 1, vy = 2}, 0; while i < 5000000 do s.x = s.x + s.vx; s.y = s.y + s.vy; i = i + 1 end'
PY[structupdate]=$'class S:\n    pass\ndef main():\n    s = S()\n    s.x = 0\n    s.y = 0\n    s.vx = 1\n    s.vy = 2\n    i = 0\n    while i < 5000000:\n        s.x = s.x + s.vx\n        s.y = s.y + s.vy\n        i = i + 1\nmain()'
LUA[structupdate_p]=${LUA[structupdate]}
PY[structupdate_p]=${PY[structupdate]}
LUA[structmembers]='local s, i = {x = 0}, 0; while i < 10000000 do s.x = s.x + 1; i = i + 1 end'
PY[structmembers]=$'class S:\n    pass\ndef main():\n    s = S()\n    s.x = 0\n    i = 0\n    while i < 10000000:\n        s.x = s.x + 1\n        i = i + 1\nmain()'
# Array builtins: appending to a new array (100 passes of 100,000, so that
# the loop and not the start decides the time), and the length read on
# every step of a loop over the elements.
LUA[arraypush]='local k = 0; while k < 100 do local a, j = {}, 0; while j < 100000 do a[#a + 1] = j; j = j + 1 end; k = k + 1 end'
PY[arraypush]=$'def main():\n    k = 0\n    while k < 100:\n        a = []\n        j = 0\n        while j < 100000:\n            a.append(j)\n            j = j + 1\n        k = k + 1\nmain()'
LUA[arraylength]='local a, s, k = {}, 0, 0; for i = 1, 1000 do a[i] = 1 end; while k < 10000 do local j = 1; while j <= #a do s = s + a[j]; j = j + 1 end; k = k + 1 end'
PY[arraylength]=$'def main():\n    a = [1] * 1000\n    s = 0\n    k = 0\n    while k < 10000:\n        j = 0\n        while j < len(a):\n            s = s + a[j]\n            j = j + 1\n        k = k + 1\nmain()'
# with (struct) { x += 1 }: the nearest form is a call with the struct as self.
LUA[with]='local s, i = {x = 0}, 0; local function body(self) self.x = self.x + 1 end; while i < 2000000 do body(s); i = i + 1 end'
PY[with]=$'class S:\n    pass\ndef body(self):\n    self.x = self.x + 1\ndef main():\n    s = S()\n    s.x = 0\n    i = 0\n    while i < 2000000:\n        body(s)\n        i = i + 1\nmain()'

names=("$@")
[ ${#names[@]} -gt 0 ] || names=(fib intloop floatloop strcat builtincalls scriptcalls instvars globals arrays arrays2d structmembers structupdate structupdate_p with arraypush arraylength structupdate.game structupdate_p.game)

# Wall seconds of one whole process.
timeit() {
  local s e
  s=$(date +%s%N)
  "$@" >/dev/null
  e=$(date +%s%N)
  echo "scale=4; ($e - $s) / 1000000000" | bc
}
# "min median" of the numbers on stdin.
stats() { sort -g | awk '{v[NR] = $1} END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f %.3f\n", v[1], m}'; }

# "median min max" of the per-run ratios of two equally long lists (the
# i-th numbers were measured next to each other).
ratios() {
  paste <(printf "%s\n" $1) <(printf "%s\n" $2) | awk '{printf "%.6f\n", $1 / $2}' | sort -g |
    awk '{v[NR] = $1} END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f %.2f %.2f\n", m, v[1], v[NR]}'
}

printf "%-20s %15s %15s %15s %15s %17s %17s %17s\n" "" "vorrel" "unfused" "lua5.4" "python3" "vorrel/lua" "unfused/lua" "vorrel/py"
printf "%-20s %15s %15s %15s %15s %17s %17s %17s\n" benchmark "min  median" "min  median" "min  median" "min  median" \
  "med (min-max)" "med (min-max)" "med (min-max)"
read -r -a forms <<<"${FORMS:-d i lit lit.i}"
declare -A FORMARGS=([d]="" [i]="--ints" [lit]="--literal" [lit.i]="--literal --ints")
declare -A HASSTRUCT=([structmembers]=1 [structupdate]=1 [structupdate_p]=1 [with]=1)
# The game route: structupdate (members x and y, or px and py) as the
# Create event of a game built with the project's builder, run as a user
# runs it (vorrel -headless: start-up, load, the event, the end).
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
game() {
  local a=$1 b=$2 m
  printf '[game]\nname = structs\ngame_speed = 30\n\n[code create]\n.code create locals=2\n'
  printf 'call.i @@NewLKLObject@@(0)\npop.v.v local.$s$\n'
  for m in "$a 0" "$b 0" "vx 1" "vy 2"; do
    printf 'push.d %s\nconv.d.v\npush.v local.$s$\npop.v.v value.$%s$\n' "${m#* }" "${m% *}"
  done
  printf 'push.d 0\nconv.d.v\npop.v.v local.$i$\ntop:\n'
  for m in "$a vx" "$b vy"; do
    printf 'push.v local.$s$\npush.v value.$%s$\npush.v local.$s$\npush.v value.$%s$\nadd.v.v\n' "${m% *}" "${m#* }"
    printf 'push.v local.$s$\npop.v.v value.$%s$\n' "${m% *}"
  done
  printf 'push.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\npush.v local.$i$\npush.i 5000000\nset.i.v lt\nbt top\n\n'
  printf '[object o]\nevent create = create\n\n[room r0]\ninstance o 0 0\n'
}
gamerow() {
  local label=$1 a=$2 b=$3
  local vorrel="$build/src/app/vorrel" builder="$build/tools/builder/vorrel-build"
  [ -x "$vorrel" ] && [ -x "$builder" ] || cmake --build "$build" --target vorrel vorrel-build >/dev/null
  game "$a" "$b" >"$work/$label.txt"
  "$builder" -o "$work/$label.win" "$work/$label.txt" >/dev/null
  local v=() l=() p=()
  for ((r = 0; r < runs; ++r)); do
    v+=("$(timeit "$vorrel" -headless -game "$work/$label.win")")
    l+=("$(timeit "$lua" -e "${LUA[structupdate]}")")
    p+=("$(timeit "$python" -c "${PY[structupdate]}")")
  done
  read -r vmin vmed < <(printf "%s\n" "${v[@]}" | stats)
  read -r lmin lmed < <(printf "%s\n" "${l[@]}" | stats)
  read -r pmin pmed < <(printf "%s\n" "${p[@]}" | stats)
  read -r vl vlmin vlmax < <(ratios "${v[*]}" "${l[*]}")
  read -r vp vpmin vpmax < <(ratios "${v[*]}" "${p[*]}")
  printf "%-20s %7s %7s %15s %7s %7s %7s %7s %5s (%s-%s) %17s %5s (%s-%s)\n" "$label" "$vmin" "$vmed" "" \
    "$lmin" "$lmed" "$pmin" "$pmed" "$vl" "$vlmin" "$vlmax" "" "$vp" "$vpmin" "$vpmax"
}
for name in "${names[@]}"; do
 case $name in
 structupdate.game) gamerow "$name" x y; continue ;;
 structupdate_p.game) gamerow "$name" px py; continue ;;
 esac
 for form in "${forms[@]}"; do
  [[ $form != lit* || -n ${HASSTRUCT[$name]:-} ]] || continue
  label=$name
  [ "$form" = d ] || label=$name.$form
  # shellcheck disable=SC2206
  fa=(${FORMARGS[$form]})
  v=() u=() l=() p=()
  # A B C D, A B C D, ...: each run's sides share the machine's load.
  for ((r = 0; r < runs; ++r)); do
    v+=("$(timeit "$exe" "${fa[@]}" "$name")")
    l+=("$(timeit "$lua" -e "${LUA[$name]}")")
    u+=("$(timeit "$exe" --unfused "${fa[@]}" "$name")")
    p+=("$(timeit "$python" -c "${PY[$name]}")")
  done
  read -r vmin vmed < <(printf "%s\n" "${v[@]}" | stats)
  read -r umin umed < <(printf "%s\n" "${u[@]}" | stats)
  read -r lmin lmed < <(printf "%s\n" "${l[@]}" | stats)
  read -r pmin pmed < <(printf "%s\n" "${p[@]}" | stats)
  read -r vl vlmin vlmax < <(ratios "${v[*]}" "${l[*]}")
  read -r ul ulmin ulmax < <(ratios "${u[*]}" "${l[*]}")
  read -r vp vpmin vpmax < <(ratios "${v[*]}" "${p[*]}")
  printf "%-20s %7s %7s %7s %7s %7s %7s %7s %7s %5s (%s-%s) %5s (%s-%s) %5s (%s-%s)\n" "$label" "$vmin" "$vmed" "$umin" "$umed" \
    "$lmin" "$lmed" "$pmin" "$pmed" "$vl" "$vlmin" "$vlmax" "$ul" "$ulmin" "$ulmax" "$vp" "$vpmin" "$vpmax"
 done
done
