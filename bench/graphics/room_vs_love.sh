#!/usr/bin/env bash
# Frames per second of one room in Vorrel.exe under Wine against LÖVE 11.4
# drawing the same sprites and tiles, on one virtual display, in pairs
# (Vorrel, LÖVE, Vorrel, ...). The room: a 1280 x 720 window, four views of
# 960 x 544 into a 1920 x 1088 room shown in 640 x 360 ports, a tilemap of
# 120 x 68 16-pixel tiles and 10,000 16-pixel sprites on three layers
# (instances without Draw events). Each side counts 300 frames after 30 of
# warm-up with vsync off. Skipped (exit 0) when `love` is not installed.
#   RUNS=3 bench/graphics/room_vs_love.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
command -v love >/dev/null 2>&1 || { echo "love not found: the LÖVE room benchmark is skipped"; exit 0; }
exe="${BUILD_DIR:-$root/build/windows}/Vorrel.exe"
builder=""
for b in "$root/build/native-release/tools/builder/vorrel-build" "$root/build/native/tools/builder/vorrel-build"; do
  [ -x "$b" ] && { builder="$b"; break; }
done
[ -f "$exe" ] && [ -n "$builder" ] || {
  echo "build the windows preset and the game builder (native or native-release) first" >&2
  exit 1
}
runs="${RUNS:-3}"
work="$(mktemp -d)"
display="${BENCH_DISPLAY:-:198}"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
sleep 1
export DISPLAY="$display"

# ---- the room for Vorrel.exe ------------------------------------------------------
{
  cat <<'EOF'
[game]
name = room_vs_love
window_width = 1280
window_height = 720
flags = 0
game_speed = 100000
debugger_disabled = true

[sprite spr_a]
size = 16 16
colour = 0xFF0000FF

[sprite spr_tiles]
size = 64 16
colour = 0xFF00FF00

[tileset ts]
image = spr_tiles
tile_size = 16 16
columns = 4
count = 4

[code ctl_create]
push.i.e 0
conv.i.v
pop.v.v global.$n$

[code ctl_step]
push.v global.$n$
push.i 1
add.i.v
pop.v.v global.$n$
push.v global.$n$
push.i.e 30
set.i.v eq
bf not_start
call.i get_timer(0)
push.s "t0 {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
not_start:
push.v global.$n$
push.i.e 330
set.i.v eq
bf not_end
call.i get_timer(0)
push.s "t1 {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
call.i game_end(0)
popz.v
not_end:

[object obj_a]
sprite = spr_a

[object obj_ctl]
event create = ctl_create
event step 0 = ctl_step

[room rm]
width = 1920
height = 1088
views_enabled = true
view visible=1 x=0 y=0 w=960 h=544 port_x=0 port_y=0 port_w=640 port_h=360
view visible=1 x=960 y=0 w=960 h=544 port_x=640 port_y=0 port_w=640 port_h=360
view visible=1 x=0 y=544 w=960 h=544 port_x=0 port_y=360 port_w=640 port_h=360
view visible=1 x=960 y=544 w=960 h=544 port_x=640 port_y=360 port_w=640 port_h=360
layer Ground type=tilemap depth=300 tileset=ts width=120 height=68
EOF
  awk 'BEGIN { printf "tiles"; for (i = 0; i < 120 * 68; ++i) printf " %d", 1 + i % 3; printf "\n" }'
  for layer in 0 1 2; do
    echo "layer L$layer type=instances depth=$((100 - layer * 100))"
    awk -v l="$layer" 'BEGIN { for (i = l; i < 10000; i += 3) printf "instance obj_a %d %d\n", (i * 37) % 1900, (i * 53) % 1070 }'
  done
  echo "instance obj_ctl 0 0"
} >"$work/room.txt"
"$builder" -o "$work/room.win" "$work/room.txt" >/dev/null

# ---- the same picture in LÖVE ----------------------------------------------------------
mkdir -p "$work/love"
cat >"$work/love/conf.lua" <<'EOF'
function love.conf(t)
  t.window.width = 1280
  t.window.height = 720
  t.window.vsync = 0
  t.modules.audio = false
  t.modules.sound = false
  t.modules.joystick = false
end
EOF
cat >"$work/love/main.lua" <<'EOF'
local sprite, batch
local layers = {{}, {}, {}}
local n, t0 = 0, 0
local views = {{0, 0, 0, 0}, {960, 0, 640, 0}, {0, 544, 0, 360}, {960, 544, 640, 360}}

function love.load()
  local d = love.image.newImageData(16, 16)
  d:mapPixel(function() return 1, 0, 0, 1 end)
  sprite = love.graphics.newImage(d)
  sprite:setFilter("nearest", "nearest")
  local td = love.image.newImageData(64, 16)
  td:mapPixel(function() return 0, 1, 0, 1 end)
  local tiles = love.graphics.newImage(td)
  tiles:setFilter("nearest", "nearest")
  local quads = {}
  for t = 0, 3 do quads[t] = love.graphics.newQuad(t * 16, 0, 16, 16, 64, 16) end
  batch = love.graphics.newSpriteBatch(tiles, 120 * 68, "static")
  for i = 0, 120 * 68 - 1 do batch:add(quads[(1 + i % 3) % 4], (i % 120) * 16, math.floor(i / 120) * 16) end
  for i = 0, 9999 do
    local l = layers[i % 3 + 1]
    l[#l + 1] = {(i * 37) % 1900, (i * 53) % 1070}
  end
end

function love.draw()
  for _, v in ipairs(views) do
    love.graphics.setScissor(v[3], v[4], 640, 360)
    love.graphics.push()
    love.graphics.translate(v[3], v[4])
    love.graphics.scale(640 / 960, 360 / 544)
    love.graphics.translate(-v[1], -v[2])
    love.graphics.draw(batch)
    for _, l in ipairs(layers) do
      for _, p in ipairs(l) do love.graphics.draw(sprite, p[1], p[2]) end
    end
    love.graphics.pop()
  end
  love.graphics.setScissor()
  n = n + 1
  if n == 30 then
    t0 = love.timer.getTime()
  elseif n == 330 then
    print(string.format("love fps %.1f", 300 / (love.timer.getTime() - t0)))
    love.event.quit()
  end
end
EOF

wine_run() { VORREL_DIALOGS=log bash "$root/scripts/wine-run.sh" "$@" 2>/dev/null | tr -d '\r'; }
v=() l=()
for ((r = 0; r < runs; ++r)); do
  out="$(wine_run "$exe" -game "$work/room.win")"
  v+=("$(printf "%s\n" "$out" | awk '$1 == "t0" {a = $2} $1 == "t1" {b = $2} END {if (b > a) printf "%.1f", 300 / ((b - a) / 1e6); else print "?"}')")
  l+=("$(love "$work/love" 2>/dev/null | awk '$1 == "love" && $2 == "fps" {print $3}')")
done
printf "%-16s %s\n" "Vorrel.exe fps" "${v[*]}" "LÖVE fps" "${l[*]}"
paste <(printf "%s\n" "${v[@]}") <(printf "%s\n" "${l[@]}") | awk '$1 > 0 && $2 > 0 {printf "%.4f\n", $1 / $2}' | sort -g |
  awk '{x[NR] = $1} END {if (!NR) {print "no pair measured"; exit}
       m = (NR % 2) ? x[(NR + 1) / 2] : (x[NR / 2] + x[NR / 2 + 1]) / 2;
       printf "Vorrel / LÖVE frames per second: median %.2f (min %.2f, max %.2f) over %d pairs\n", m, x[1], x[NR], NR}'
