#!/usr/bin/env bash
# draw_text of 10,000 glyphs per frame in Vorrel.exe under Wine next to the
# same text drawn by LÖVE's love.graphics.print (Debian `love`, native) with
# the same TTF at the same pixel size, on one virtual display, in pairs
# (Vorrel, LÖVE, Vorrel, ...). Each side draws WARM frames first (its glyph
# cache fills), then times FRAMES frames; prints each side's ms/frame and
# glyphs per second and the per-pair ratio of frame times (Vorrel / LÖVE),
# and the same for the text's own cost (less a frame of a single glyph).
# Both sides run with vsync off (the game's flags 0, LÖVE's vsync 0).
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
builder="$native/tools/builder/vorrel-build"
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

# 100 lines of 100 glyphs: words of the printable range run together (a
# space draws no glyph).
python3 - "$work/text.txt" <<'EOF'
import sys
words = ["lorem", "Ipsum", "dolor", "Sit", "amet", "Consectetur", "adipiscing", "Elit", "sed", "Do",
         "eiusmod", "tempor", "AVoWh", "0123", "[x]", "{y}", "q.p,b:d"]
lines, i = [], 0
while len(lines) < 100:
    line = ""
    while len(line) < 100:
        line += words[i % len(words)]
        i += 1
    lines.append(line[:100])
open(sys.argv[1], "w").write("\n".join(lines))
EOF
glyphs=$(tr -d ' \n' <"$work/text.txt" | wc -c)

# ---- the Vorrel game and the LÖVE program of a text file -----------------------------------
make_sides() {
local game="$1/game" lovedir="$1/love" text
text="$(cat "$2")"
mkdir -p "$game"
cp "$ttf" "$game/DejaVuSans.ttf"
asm_text="$(printf '%s' "$text" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' | awk 'BEGIN{ORS="\\n"} {print}')"
cat >"$game/bench.txt" <<EOF
[game]
name = text_bench
window_width = 1000
window_height = 800
game_speed = 1000
flags = 0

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
"$builder" -o "$game/data.win" "$game/bench.txt"
mkdir -p "$lovedir"
cp "$ttf" "$lovedir/DejaVuSans.ttf"
cp "$2" "$lovedir/text.txt"
cat >"$lovedir/conf.lua" <<'EOF'
function love.conf(t)
  t.window.width = 1000
  t.window.height = 800
  t.window.vsync = 0
  t.modules.audio = false
  t.modules.sound = false
end
EOF
cat >"$lovedir/main.lua" <<EOF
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
}
make_sides "$work/full" "$work/text.txt"
printf x >"$work/one.txt"
make_sides "$work/one" "$work/one.txt"

# ---- the runs ----------------------------------------------------------------------------
# A display of its own, or the one BENCH_DISPLAY names when it is up.
display="${BENCH_DISPLAY:-:198}"
if [ ! -e "/tmp/.X11-unix/X${display#:}" ]; then
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
fi
export DISPLAY="$display"
export WINEPREFIX="${WINEPREFIX:-$build/wineprefix}" WINEDEBUG=-all VORREL_DIALOGS=log
us() { tr -d '\r' | awk '/elapsed_us/ {v = $2; if (v < 0) v = -v; print v; exit}'; }
# ms/frame of a side's run: vorrel or love, full or one (a single glyph).
run_side() {
  if [ "$1" = vorrel ]; then (cd "$work/$2/game" && wine "$exe" -game data.win 2>&1 | us)
  else love "$work/$2/love" 2>&1 | us; fi
}
per_frame() { awk -v us="$1" -v n="$frames" 'BEGIN {printf "%.3f", us / n / 1000}'; }
printf "%s glyphs per frame, %s timed frames after %s warm ones\n" "$glyphs" "$frames" "$warm"
for ((r = 0; r < runs; ++r)); do
  t=()
  for side in "vorrel full" "love full" "vorrel one" "love one"; do
    u="$(run_side $side)"
    [ -n "$u" ] || {
      echo "run $r: $side printed no time" >&2
      exit 1
    }
    t+=("$(per_frame "$u")")
  done
  # The text's own cost: the full frame less the frame of one glyph.
  awk -v vf="${t[0]}" -v lf="${t[1]}" -v v1="${t[2]}" -v l1="${t[3]}" -v g="$glyphs" -v r="$r" 'BEGIN {
    printf "run %d: vorrel %.3f ms/frame (%.0f glyphs/s), love %.3f ms/frame (%.0f glyphs/s), ratio %.2f\n",
           r, vf, g / vf * 1000, lf, g / lf * 1000, vf / lf
    printf "       one-glyph frames: vorrel %.3f ms, love %.3f ms; the text alone: vorrel %.3f ms, love %.3f ms, ratio %.2f\n",
           v1, l1, vf - v1, lf - l1, (vf - v1) / (lf - l1) }'
done
