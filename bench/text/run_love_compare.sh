#!/usr/bin/env bash
# draw_text of 10,000 glyphs per frame in Vorrel.exe under Wine next to the
# same text drawn by LÖVE's love.graphics.print (Debian `love`, native) with
# the same TTF at the same pixel size, on one virtual display, in pairs
# (Vorrel, LÖVE, Vorrel, ...). Each side draws WARM frames first (its glyph
# cache fills), then times FRAMES frames; prints each side's ms/frame and
# glyphs per second and the per-pair ratio of frame times (Vorrel / LÖVE).
# Skipped (exit 0) when `love` is not installed.
#   RUNS=3 FRAMES=200 bench/text/run_love_compare.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
command -v love >/dev/null || {
  echo "love is not installed (apt-get install love): comparison skipped"
  exit 0
}
build="${BUILD_DIR:-$root/build/windows}"
native="${NATIVE_BUILD_DIR:-$root/build/native}"
exe="$build/Vorrel.exe"
builder="$native/tools/gamedata/vorrel-build"
[ -f "$exe" ] && [ -x "$builder" ] || {
  echo "build both presets first (Vorrel.exe and vorrel-build)" >&2
  exit 1
}
runs="${RUNS:-3}"
frames="${FRAMES:-200}"
warm="${WARM:-30}"
ttf="/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
points=12 pixels=16  # font_add sizes are points at 96 dpi; LÖVE's are pixels
work="$(mktemp -d)"
trap 'rm -rf "$work"; [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true' EXIT

# 100 lines of 100 characters: words of the printable range, no spaces at
# the line ends (both sides draw every glyph).
python3 - "$work/text.txt" <<'EOF'
import sys
words = ["lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit", "Sed", "do",
         "eiusmod", "tempor", "AVoWh", "0123", "[x]", "{y}", "q.p,b:d"]
lines, i = [], 0
while len(lines) < 100:
    line = ""
    while len(line) < 100:
        line += words[i % len(words)] + " "
        i += 1
    lines.append(line[:99] + "x")
open(sys.argv[1], "w").write("\n".join(lines))
EOF
text="$(cat "$work/text.txt")"
glyphs=$(tr -d ' \n' <"$work/text.txt" | wc -c)

# ---- the Vorrel game -------------------------------------------------------------------
mkdir -p "$work/game"
cp "$ttf" "$work/game/DejaVuSans.ttf"
asm_text="$(printf '%s' "$text" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' | awk 'BEGIN{ORS="\\n"} {print}')"
cat >"$work/game/bench.txt" <<EOF
[game]
name = text_bench
window_width = 1000
window_height = 800
game_speed = 1000

[options]
window_colour = 0

[code bench_create]
push.i 127
conv.i.v
push.i 32
conv.i.v
push.i 0
conv.i.v
push.i 0
conv.i.v
push.i $points
conv.i.v
push.s "DejaVuSans.ttf"
conv.s.v
call.i font_add(6)
pop.v.v self.\$f\$
push.i.e 0
pop.v.i self.\$t\$

[code bench_draw]
push.v self.\$t\$
push.i.e 1
add.i.v
pop.v.v self.\$t\$
push.i 16777215
conv.i.v
call.i draw_set_colour(1)
popz.v
push.v self.\$f\$
call.i draw_set_font(1)
popz.v
push.s "$asm_text"
conv.s.v
push.i.e 0
conv.i.v
push.i.e 0
conv.i.v
call.i draw_text(3)
popz.v
push.v self.\$t\$
push.i.e $warm
set.i.v eq
bf not_started
call.i get_timer(0)
pop.v.v self.\$start\$
not_started:
push.v self.\$t\$
push.i.e $((warm + frames))
set.i.v eq
bf not_done
push.s "elapsed_us "
conv.s.v
call.i get_timer(0)
push.v self.\$start\$
sub.v.v
call.i string(1)
add.v.v
call.i show_debug_message(1)
popz.v
call.i game_end(0)
popz.v
not_done:

[object obj_bench]
event create = bench_create
event draw 0 = bench_draw

[room rm_bench]
width = 1000
height = 800
instance obj_bench 0 0
EOF
"$builder" -o "$work/game/data.win" "$work/game/bench.txt"

# ---- the LÖVE program --------------------------------------------------------------------
mkdir -p "$work/love"
cp "$ttf" "$work/love/DejaVuSans.ttf"
cp "$work/text.txt" "$work/love/text.txt"
cat >"$work/love/conf.lua" <<'EOF'
function love.conf(t)
  t.window.width = 1000
  t.window.height = 800
  t.window.vsync = 0
  t.modules.audio = false
  t.modules.sound = false
end
EOF
cat >"$work/love/main.lua" <<EOF
local font, text, t, start
function love.load()
  font = love.graphics.newFont("DejaVuSans.ttf", $pixels)
  text = love.filesystem.read("text.txt")
  t = 0
end
function love.draw()
  t = t + 1
  love.graphics.setFont(font)
  love.graphics.setColor(1, 1, 1, 1)
  love.graphics.print(text, 0, 0)
  if t == $warm then start = love.timer.getTime() end
  if t == $((warm + frames)) then
    print(string.format("elapsed_us %d", math.floor((love.timer.getTime() - start) * 1e6)))
    love.event.quit()
  end
end
EOF

# ---- the runs ----------------------------------------------------------------------------
display="${BENCH_DISPLAY:-:198}"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
export DISPLAY="$display"
export WINEPREFIX="${WINEPREFIX:-$build/wineprefix}" WINEDEBUG=-all VORREL_DIALOGS=log
us() { tr -d '\r' | awk '/elapsed_us/ {v = $2; if (v < 0) v = -v; print v; exit}'; }
v=() l=()
for ((r = 0; r < runs; ++r)); do
  v+=("$(cd "$work/game" && wine "$exe" -game data.win 2>&1 | us)")
  l+=("$(love "$work/love" 2>&1 | us)")
done
per_frame() { awk -v us="$1" -v n="$frames" 'BEGIN {printf "%.3f", us / n / 1000}'; }
printf "%s glyphs per frame, %s timed frames after %s warm ones\n" "$glyphs" "$frames" "$warm"
for ((r = 0; r < runs; ++r)); do
  [ -n "${v[r]}" ] && [ -n "${l[r]}" ] || {
    echo "run $r: a side printed no time (vorrel '${v[r]}', love '${l[r]}')" >&2
    exit 1
  }
  vm="$(per_frame "${v[r]}")" lm="$(per_frame "${l[r]}")"
  awk -v vm="$vm" -v lm="$lm" -v g="$glyphs" -v r="$r" 'BEGIN {
    printf "run %d: vorrel %.3f ms/frame (%.0f glyphs/s), love %.3f ms/frame (%.0f glyphs/s), ratio %.2f\n",
           r, vm, g / vm * 1000, lm, g / lm * 1000, vm / lm }'
done
