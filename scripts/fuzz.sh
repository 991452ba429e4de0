#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz, every engine library
# instrumented), writes their seeds with the project's own tools and runs
# them.
#   scripts/fuzz.sh [-j N] [seconds per target, default 60] [target...]
#       long runs (N targets at a time, default 1), one table line per
#       target: runs, coverage (edges), and the jobs that ended on a crash,
#       a leak, a timeout or running out of memory; the inputs found are
#       kept in build/fuzz/artifacts/<target>/ with the failing jobs'
#       reports (reports.txt)
#   scripts/fuzz.sh --smoke
#       every target for a few seconds on its seeds (scripts/test.sh); one
#       line "fuzz smoke: <target> ok|FAILED" per target
# Seeds: the game-file fuzzer starts from games the builder writes (the
# descriptions in tests/gamedata/fuzz/seeds/ and the bundled examples, in
# several format versions); the other targets from files written by the
# engine's own writers (tests/fuzz/fuzz_seeds.cpp), by the decoder tests'
# image writer, by Python (WAV, JSON, CSV, zip, compact images, TrueType
# fonts) and by oggenc.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

smoke=0
jobs=1
secs=60
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) smoke=1 ;;
    -j) jobs="$2"; shift ;;
    [0-9]*) secs="$1" ;;
    *) only+=("$1") ;;
  esac
  shift
done

export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vorrel/ccache}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
out=build/fuzz
# A fresh clone has no build/ yet: the configure log goes beside the build.
mkdir -p "$out"
CC=clang CXX=clang++ cmake --preset native -B "$out" -DVORREL_FUZZ=ON >"$out-configure.log" 2>&1 ||
  { cat "$out-configure.log"; echo "fuzz: configure failed" >&2; exit 1; }
cmake --build "$out" -j "${VORREL_JOBS:-6}" --target fuzz_all >"$out/fuzz-build.log" 2>&1 ||
  { grep -E 'error|FAILED' "$out/fuzz-build.log" | head -n 40; echo "fuzz: build failed" >&2; exit 1; }

# ---- seeds -------------------------------------------------------------------------
seeds="$out/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
# The engine's own writers: container texts, secure maps, high scores,
# recordings, buffers, saves of a running game, texture blobs, packets,
# bytecode.
ASAN_OPTIONS=detect_leaks=0 "$out/tests/fuzz/fuzz_seeds" "$seeds" >"$out/fuzz-seeds.log" 2>&1 ||
  { tail -n 20 "$out/fuzz-seeds.log"; echo "fuzz: the seed writer failed" >&2; exit 1; }

# Games for the loader: the descriptions are built where their files lie
# (a copy of the examples beside the seed descriptions: "../examples/...").
work="$seeds/work"
mkdir -p "$work/seeds" "$seeds/gamedata_fuzz" "$seeds/debug_symbols_fuzz" "$seeds/audio_group_fuzz"
cp -r examples "$work/examples"
cp tests/gamedata/fuzz/seeds/*.txt "$work/seeds/"
build="$out/tools/builder/vorrel-build"
built=0
for f in "$work"/seeds/*.txt "$work"/examples/*/game.txt; do
  dir="$(dirname "$f")"
  for v in 14 16 17; do
    desc="$dir/fuzz-desc-$v.txt"
    if grep -q '^\[game\]' "$f"; then
      sed "0,/^\[game\]/s//[game]\nformat_version = $v/" "$f" >"$desc"
    else
      { printf '[game]\nformat_version = %s\n' "$v"; cat "$f"; } >"$desc"
    fi
    name="$(basename "$dir")_$(basename "$f" .txt)_$v"
    # Descriptions that use newer bytecode than a version allows are skipped.
    rm -rf "$work/out" && mkdir -p "$work/out"
    if "$build" -o "$work/out/$name.win" "$desc" >/dev/null 2>&1; then
      built=$((built + 1))
      mv "$work/out/$name.win" "$seeds/gamedata_fuzz/"
      # The debug-symbol file written beside the game.
      for z in "$work/out"/*.zbdebug; do [ -e "$z" ] && mv "$z" "$seeds/debug_symbols_fuzz/$name.zbdebug"; done
      # The audio-group files written beside the game.
      for d in "$work/out"/*.dat; do [ -e "$d" ] && mv "$d" "$seeds/audio_group_fuzz/${name}_$(basename "$d")"; done
    fi
    rm -f "$desc"
  done
done
# Identical games (a description that no version changes) are kept once.
(cd "$seeds/gamedata_fuzz" && md5sum -- * | sort | awk 'seen[$1]++ { print $2 }' | xargs -r rm -f --)
(cd "$seeds/audio_group_fuzz" && md5sum -- * | sort | awk 'seen[$1]++ { print $2 }' | xargs -r rm -f --)
# A group file of the target's three sounds: a WAV and the same Ogg Vorbis
# twice (decoded on preparing and while playing).
/usr/bin/python3 - "$seeds/audio_group_fuzz/three_kinds.dat" examples/first/spark.wav tests/deps/data/tone_440hz.ogg <<'PY'
import struct, sys
out, wav, ogg = sys.argv[1:]
entries = [open(wav, "rb").read(), open(ogg, "rb").read(), open(ogg, "rb").read()]
body, offsets, at = b"", [], 20 + 4 * len(entries)
for e in entries:
    offsets.append(at)
    blob = struct.pack("<I", len(e)) + e
    blob += b"\0" * (-len(blob) % 4)
    body += blob
    at += len(blob)
chunk = struct.pack("<I", len(entries)) + b"".join(struct.pack("<I", o) for o in offsets) + body
open(out, "wb").write(b"FORM" + struct.pack("<I", 8 + len(chunk)) + b"AUDO" + struct.pack("<I", len(chunk)) + chunk)
PY

# Images: the decoder tests' writer (PNG and GIF by its own writers, JPEG by
# Python's imaging library), and compact images of the decoder tests'
# operations (plain and bzip2-packed).
py=/usr/bin/python3
images="$work/images"
"$py" tests/assets/make_images.py "$images" >/dev/null
for k in png:png jpeg:jpg gif:gif; do
  mkdir -p "$seeds/image_${k%%:*}_fuzz"
  cp "$images"/*."${k##*:}" "$seeds/image_${k%%:*}_fuzz/"
  cp "$images"/*."${k##*:}" "$seeds/texture_blob_fuzz/"
done
"$py" - "$seeds" <<'PY'
import bz2, json, csv, io, os, struct, sys, wave, zipfile
d = sys.argv[1]
def put(target, name, data):
    os.makedirs(os.path.join(d, target), exist_ok=True)
    open(os.path.join(d, target, name), "wb").write(data)
# Compact images: header, then the operation stream (the decoder tests' table).
streams = [(2, 1, b"\x41"), (2, 1, b"\xff\x10\x20\x30\x40\x00"), (1, 1, b"\xb6"), (1, 1, b"\xdf\x7f"),
           (1, 1, b"\xe0\xfc\x5d"), (40, 1, b"\x60\x07"), (3, 1, b"\x5f"), (4, 4, bytes(range(0xc0, 0xd0)))]
for i, (w, h, s) in enumerate(streams):
    put("image_compact_fuzz", f"{i}.qoi", b"fioq" + struct.pack("<HHI", w, h, 0) + s)
    packed = bz2.compress(s)
    put("image_compact_fuzz", f"{i}.packed", b"2zoq" + struct.pack("<HHI", w, h, len(packed)) + packed)
for i in (0, 1):
    put("texture_blob_fuzz", f"compact{i}", open(os.path.join(d, "image_compact_fuzz", f"{i}.qoi"), "rb").read())
# WAV files: 8 and 16 bits, mono and stereo, with a chunk before the data.
def wav(channels, width, rate, frames):
    buf = io.BytesIO()
    with wave.open(buf, "wb") as w:
        w.setnchannels(channels); w.setsampwidth(width); w.setframerate(rate)
        w.writeframes(bytes((i * 7) & 0xFF for i in range(frames * channels * width)))
    return buf.getvalue()
for i, args in enumerate([(1, 1, 8000, 400), (2, 2, 22050, 3000), (1, 2, 44100, 9000)]):
    put("audio_wav_fuzz", f"{i}.wav", wav(*args))
data = wav(1, 2, 11025, 200)
put("audio_wav_fuzz", "list.wav", data[:12] + b"LIST\x04\x00\x00\x00INFO" + data[12:])
# JSON, CSV and zip in the shapes the tests use (special texts, quoted
# fields and hostile entry names).
docs = [{"a": [1, 2.5, "@@nan$$", "@i64@20000000000001$i64$", None, True], "s": {"x": "@ref sprite(p)"}},
        [[[[]]]], "text", 3000000000, -2147483648, {"k" + str(i): i for i in range(20)}]
for i, doc in enumerate(docs):
    put("json_fuzz", f"{i}.json", json.dumps(doc).encode())
rows = [["a", "b,c", 'say "hi"', "line\nbreak"], ["1", "", "x\r\ny", '"']]
for i, term in enumerate(["\n", "\r\n", "\r"]):
    buf = io.StringIO()
    csv.writer(buf, lineterminator=term).writerows(rows)
    put("csv_fuzz", f"{i}.csv", (("\ufeff" if i == 1 else "") + buf.getvalue()).encode())
for i, method in enumerate([zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED]):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        z.writestr("dir/", b"")
        z.writestr("dir/file.txt", b"hello" * 20)
        z.writestr("../evil.txt", b"x")
        z.writestr("a\\..\\..\\b", b"y")
        z.writestr("C:/abs.txt", b"z")
    put("zip_fuzz", f"{i}.zip", buf.getvalue())
    put("zip_unzip_fuzz", f"{i}.zip", buf.getvalue())
# Flex panel nodes as JSON texts: sizes in every unit, edges, children.
nodes = [{"name": "root", "width": 320, "height": "auto", "flexDirection": "row", "padding": 4,
          "nodes": [{"width": "50%", "height": 20, "marginLeft": "10px"},
                    {"flexGrow": 1, "minWidth": "auto", "maxHeight": "25%", "nodes": [{"position": "absolute", "left": 3}]}]},
         {"positionType": "static", "alignItems": "center", "justifyContent": "space-between", "gap": 2},
         {"display": "none", "aspectRatio": 1.5, "flexWrap": "wrap", "direction": "rtl"},
         # Layer elements of every kind (the records a UI layer's panels hold).
         {"name": "panel", "clipContent": True, "layerElements": [
             {"type": "Instance", "instanceObjectIndex": 0, "instanceOffsetX": 2, "instanceScaleX": 2,
              "instanceAngle": 30, "instanceColour": 4294967295, "instanceVariables": {"hp": 3},
              "flexAnchor": 4, "flexStretchWidth": True, "flexVisible": True, "elementOrder": 1},
             {"type": "Sprite", "sprite": 0, "ImageIndex": 1, "ImageSpeed": 0.5, "ScaleY": 2, "Colour": 255,
              "flexTileHorizontal": True, "flexStretchKeepAspect": True},
             {"type": "Sequence", "sequence": 0, "HeadPosition": 3, "SpeedType": 1},
             {"type": "Text", "textText": "hello", "textFontIndex": -1, "textWrap": True, "textFrameWidth": 40,
              "textAlignment": 2, "textOriginX": 1, "textScaleX": 1.5, "textCharacterSpacing": 1},
             {"type": "Nothing"}, 5]}]
for i, n in enumerate(nodes):
    put("flexpanel_fuzz", f"{i}.json", json.dumps(n).encode())
# Text files: lines of words and numbers, every line end, a file without one.
texts = [b"hello world\n12.5\n-3e4 rest\n\nlast", b"a\r\nb\r\n\r\n1\r\n", b"\xef\xbb\xbfone\rtwo\rthree",
         b"0x1F 1e999 nan\n\t  42\n"]
for i, t in enumerate(texts):
    put("text_lines_fuzz", f"{i}", bytes([i]) + t)
# game_change: launch parameters, zero, base folder, zero, requested folder.
for i, (params, base, req) in enumerate([("-game \"my game.win\" -debug", "sub", "../two"),
                                         ('"a b" c "" d\\"e', "", "/games/three"),
                                         ("   ", "x/y", "../../../etc")]):
    put("game_change_fuzz", f"{i}", f"{params}\0{base}\0{req}".encode())
# The wallpaper link: length-prefixed JSON messages of each kind.
def frames(*messages):
    out = b""
    for m in messages:
        t = json.dumps(m).encode()
        out += struct.pack("<i", len(t)) + t
    return out
put("wallpaper_fuzz", "kinds", bytes([7]) + frames(
    {"type": "connected", "value": {"speed": 3, "colour": "#ff0000"}},
    {"type": "config_update", "value": {"speed": 5, "list": [1, 2, {"a": None}]}},
    {"type": "config_reset"},
    {"type": "subscription_data", "value": {"cpu": {"usage": 0.5}, "n": 1}},
    {"type": 5}, "text"))
put("wallpaper_fuzz", "cut", bytes([0]) + frames({"type": "config_update", "value": 3}) + struct.pack("<i", 9) + b"{}")
# texturegroup_add: the style JSON, a zero byte, the page image.
PY
# Texture groups added by script: styles of sprites over the page (one with
# every key a definition reads: collision masks of each kind, messages,
# frame timings, a nine-slice, and keys of the wrong kind), then the page
# image (the decoder tests' PNG files).
mkdir -p "$seeds/texturegroup_fuzz"
n=0
for png in "$images"/*.png; do
  [ -e "$png" ] || continue
  n=$((n + 1))
  [ "$n" -gt 3 ] && break
  for style in '{"sprites":{"spr_new":{"width":16,"height":16,"frames":[{},{"tp":0,"x":4},7]},"spr_none":{}}}' \
    '{"sprites":{"spr_bbox":{"width":32,"height":16,"bbox_left":20,"bbox_right":4,"frames":[{"tp":5}],"nineslice":{"left":4},"frame_info":[{"frame":2}]},"spr_number":3}}' \
    '{"sprites":{"spr_masks":{"width":8,"height":4,"xoffset":2,"yoffset":1,"frame_speed":15,"frame_type":1,"rotated_bounds":true,"bbox_kind":0,"frames":[{"tp":0,"x":1,"y":2,"w":8,"h":4,"x_offset":1,"y_offset":0,"crop_width":7,"crop_height":4,"original_width":8,"original_height":4},{"texture":0,"odd":1}],"collision_masks":[[255,1,2,3],[0,0,0,0,9],7],"messages":[{"frame":1,"message":"hit","odd":2}],"frame_info":[{"frame":0,"duration":2,"image_index":1}],"nineslice":{"left":1,"top":1,"right":1,"bottom":1,"tilemode_left":1,"tilemode_top":2,"tilemode_right":0,"tilemode_bottom":1,"tilemode_centre":3,"odd":3}},"spr_ellipse":{"width":9,"height":7,"bbox_kind":2,"collision_mask":[1]},"spr_diamond":{"width":5,"height":5,"bbox_kind":3,"bbox_left":-1,"bbox_right":3},"spr_spine":{"width":4,"height":4,"bbox_kind":4},"spr_kinds":{"frames":4,"messages":"x","frame_info":{},"collision_mask":2,"collision_masks":{},"nineslice":[],"odd":0}},"other":1}' '{}'; do
    { printf '%s' "$style"; printf '\0'; cat "$png"; } >"$seeds/texturegroup_fuzz/$n-$(printf '%s' "$style" | md5sum | cut -c1-8)"
  done
done
# Skeletons: the kit test's own generator (with Node), each atlas text, a
# zero byte and its skeleton JSON.
if command -v node >/dev/null 2>&1; then
  mkdir -p "$work/skeletons" "$seeds/skeleton_fuzz"
  node tests/kits/skeleton/reference/generate.mjs "$work/skeletons" 24 500 >/dev/null
  for j in "$work"/skeletons/skel*[0-9].json; do
    b="${j%.json}"
    { cat "$b.atlas"; printf '\0'; cat "$j"; } >"$seeds/skeleton_fuzz/$(basename "$b")"
  done
fi
# The engine's skeleton sprites: the same texts and the bundled walker, each
# followed by a zero byte and a page image (the walker's first page).
mkdir -p "$seeds/skeleton_sprite_fuzz"
for f in "$seeds"/skeleton_fuzz/*; do
  [ -e "$f" ] || continue
  { cat "$f"; printf '\0'; cat examples/skeleton/walker.png; } >"$seeds/skeleton_sprite_fuzz/$(basename "$f")"
done
{ cat examples/skeleton/walker.atlas; printf '\0'; cat examples/skeleton/walker.json; printf '\0'
  cat examples/skeleton/walker.png; } >"$seeds/skeleton_sprite_fuzz/walker"
# A second page of size -1,32: the atlas fails after its first page.
{ sed 's/^size: 32,32$/size: -1,32/;0,/size: -1,32/s//size: 32,32/' examples/skeleton/walker.atlas; printf '\0'
  cat examples/skeleton/walker.json; printf '\0'; cat examples/skeleton/walker.png; } \
  >"$seeds/skeleton_sprite_fuzz/walker_bad_second_page"
# Fonts: small TrueType files written here.
"$py" - "$seeds" <<'PY'
import struct, sys, os
d = os.path.join(sys.argv[1], "font_fuzz")
def font(kern):
    # A TrueType file of three glyphs, a format 4 character map and, when
    # asked, a kerning table.
    # Glyphs: 0 .notdef (empty), 1 a square, 2 a triangle; 'A'..'Z' map to 1, 'a'..'z' to 2.
    def simple(contours, pts):
        xs = [p[0] for p in pts]; ys = [p[1] for p in pts]
        g = struct.pack(">hhhhh", len(contours), min(xs), min(ys), max(xs), max(ys))
        g += b"".join(struct.pack(">H", c) for c in contours) + struct.pack(">H", 0)
        g += bytes([1] * len(pts))  # on-curve, 16-bit deltas
        px = py = 0; dx = b""; dy = b""
        for x, y in pts:
            dx += struct.pack(">h", x - px); dy += struct.pack(">h", y - py); px, py = x, y
        g += dx + dy
        return g + b"\0" * (len(g) % 2)
    glyphs = [b"", simple([3], [(50, 0), (50, 700), (650, 700), (650, 0)]), simple([2], [(0, 0), (300, 600), (600, 0)])]
    loca = [0]
    for g in glyphs: loca.append(loca[-1] + len(g))
    glyf = b"".join(glyphs)
    t = {}
    t[b"head"] = struct.pack(">IIIIHHQQhhhhHHhhh", 0x10000, 0x10000, 0, 0x5F0F3CF5, 0, 1000, 0, 0, 0, 0, 700, 700, 0, 8, 2, 1, 0)
    t[b"hhea"] = struct.pack(">IhhhHhhhhhhhhhhhH", 0x10000, 800, -200, 0, 700, 0, 0, 650, 1, 0, 0, 0, 0, 0, 0, 0, 3)
    t[b"maxp"] = struct.pack(">IHHHHHHHHHHHHHH", 0x10000, 3, 4, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0)
    t[b"hmtx"] = struct.pack(">HhHhHh", 500, 0, 700, 50, 600, 0)
    t[b"loca"] = b"".join(struct.pack(">I", x) for x in loca)
    t[b"glyf"] = glyf
    segs = [(0x41, 0x5A, 1 - 0x41), (0x61, 0x7A, 2 - 0x61), (0xFFFF, 0xFFFF, 1)]
    n = len(segs)
    sub = struct.pack(">HHHH", n * 2, 4, 1, n * 2 - 4)
    sub += b"".join(struct.pack(">H", e) for _, e, _ in segs) + b"\0\0"
    sub += b"".join(struct.pack(">H", s) for s, _, _ in segs)
    sub += b"".join(struct.pack(">h", dl) for _, _, dl in segs)
    sub += b"\0\0" * n
    sub = struct.pack(">HHH", 4, 6 + len(sub), 0) + sub
    t[b"cmap"] = struct.pack(">HHHHI", 0, 1, 3, 1, 12) + sub
    name = "Seed"
    enc = name.encode("utf-16-be")
    t[b"name"] = struct.pack(">HHHHHHHHH", 0, 1, 18, 3, 1, 0x409, 1, len(enc), 0) + enc
    t[b"post"] = struct.pack(">IIhhIIIII", 0x30000, 0, -100, 50, 0, 0, 0, 0, 0)
    t[b"OS/2"] = struct.pack(">HhHHH", 1, 500, 400, 5, 0) + b"\0" * 68
    if kern:
        t[b"kern"] = struct.pack(">HHHHHHHHHhHHh", 0, 1, 0, 6 + 8 + 12, 1, 2, 0, 0, 0, 0, 1, 2, -80)[:4] + \
            struct.pack(">HHH", 0, 6 + 8 + 12, 1) + struct.pack(">HHHH", 2, 12, 1, 0) + \
            struct.pack(">HHh", 1, 2, -80) + struct.pack(">HHh", 2, 1, -40)
    tags = sorted(t)
    off = 12 + 16 * len(tags)
    head = struct.pack(">IHHHH", 0x10000, len(tags), 16, 0, 0)
    body = b""
    for tag in tags:
        data = t[tag]
        head += struct.pack(">4sIII", tag, 0, off + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    return head + body
os.makedirs(d, exist_ok=True)
open(os.path.join(d, "plain.ttf"), "wb").write(font(False))
open(os.path.join(d, "kerned.ttf"), "wb").write(font(True))
PY
# The overlay's fonts (dbg_add_font_glyphs): the same files, and each with
# two bytes more that pick a glyph range and a size.
mkdir -p "$seeds/debug_font_fuzz"
for f in "$seeds"/font_fuzz/*.ttf; do
  cp "$f" "$seeds/debug_font_fuzz/"
  for r in 001 002 006 011; do
    { cat "$f"; printf "\\$r\\015"; } >"$seeds/debug_font_fuzz/$(basename "$f" .ttf)-$r.ttf"
  done
done
# Ogg Vorbis: the WAV seeds encoded by oggenc.
mkdir -p "$seeds/audio_ogg_fuzz"
for w in "$seeds"/audio_wav_fuzz/*.wav; do
  oggenc -Q -q 0 -o "$seeds/audio_ogg_fuzz/$(basename "$w" .wav).ogg" "$w" 2>/dev/null || true
done
# Video: small clips made by ffmpeg (VP8 and Vorbis in WebM, video alone).
mkdir -p "$seeds/video_fuzz"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc=s=32x24:r=10:d=0.5" -f lavfi \
  -i "sine=frequency=1000:sample_rate=8000:duration=0.5" -c:v libvpx -c:a libvorbis -shortest \
  "$seeds/video_fuzz/clip.webm" 2>/dev/null || true
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc=s=16x16:r=5:d=0.4" -an -c:v libvpx \
  "$seeds/video_fuzz/silent.webm" 2>/dev/null || true
mkdir -p "$seeds/ini_fuzz"
cp tests/core/fuzz/ini_seeds/* "$seeds/ini_fuzz/"
rm -rf "$work"

# ---- runs ----------------------------------------------------------------------------
mapfile -t entries <"$out/fuzz-targets.txt"
# Options of a target: the loader gets the chunk-tag dictionary, the
# network peers the WebSocket and framing tokens. Leaks are looked for after
# every input (an input that leaks is kept as leak-<hash>). One load reaches
# tens of thousands of features, and libFuzzer's entropic schedule updates
# its frequencies for each of them after every input: without it the loader
# runs about five times as many inputs.
options() {
  case "$1" in
    gamedata_fuzz) echo "-dict=tests/gamedata/fuzz/gamedata.dict -entropic=0" ;;
    net_server_fuzz | websocket_client_fuzz | websocket_frames_fuzz) echo "-dict=tests/fuzz/net.dict" ;;
    *) echo "" ;;
  esac
}

selected() {
  [ ${#only[@]} -eq 0 ] && return 0
  local t
  for t in "${only[@]}"; do [ "$t" = "$1" ] && return 0; done
  return 1
}

# Leaks inside outside libraries are not the engine's (tests/fuzz/lsan.supp).
export LSAN_OPTIONS="suppressions=$root/tests/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

logs="$out/fuzz-logs"
rm -rf "$logs"
mkdir -p "$logs"

# One target: a smoke run (a few seconds, corpus in a scratch folder) or a
# long run in fork mode (crashes, leaks and timeouts are counted, the run
# goes on after each).
run_one() {
  local name="$1" exe="$2" seed_dir="$seeds/$1" corpus
  mkdir -p "$seed_dir"
  # The target's own temporary folder: the scratch folders of jobs that end
  # on a finding go with it.
  export TMPDIR="$root/$out/tmp/$name"
  rm -rf "$TMPDIR"
  mkdir -p "$TMPDIR"
  # shellcheck disable=SC2046
  if [ "$smoke" = 1 ]; then
    corpus="$(mktemp -d)"
    if "$exe" "$corpus" "$seed_dir" $(options "$name") -max_total_time=4 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$logs/$name-" >"$logs/$name.log" 2>&1; then
      echo "fuzz smoke: $name ok"
    else
      echo "fuzz smoke: $name FAILED"
      grep -E 'ERROR|SUMMARY|#[0-9]+ 0x|terminate' "$logs/$name.log" | head -n 12 || true
    fi
    rm -rf "$corpus" "$TMPDIR"
    return 0
  fi
  corpus="$out/corpus/$name"
  local artifacts="$out/artifacts/$name"
  mkdir -p "$corpus" "$artifacts"
  rm -f "$artifacts"/*
  "$exe" "$corpus" "$seed_dir" $(options "$name") -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$artifacts/" \
    >"$logs/$name.log" 2>&1 || true
  rm -rf "$TMPDIR"
  # The fork mode's last status line: "#runs: cov: N ft: ... oom/timeout/crash: a/b/c"
  # counts the jobs that ended on each kind; a job that failed prints the
  # "ERROR:" lines of its own log, one report per job (a leak report counts
  # as a leak, not a crash, though the fork mode counts it as a crash).
  local line runs cov jobs_failed leaks crashes timeouts ooms
  line="$(grep -E '^#[0-9]+: cov:' "$logs/$name.log" | tail -n 1)"
  runs="$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$line")"
  cov="$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$line")"
  ooms="$(sed -nE 's#.*oom/timeout/crash: ([0-9]+)/([0-9]+)/([0-9]+).*#\1#p' <<<"$line")"
  timeouts="$(sed -nE 's#.*oom/timeout/crash: ([0-9]+)/([0-9]+)/([0-9]+).*#\2#p' <<<"$line")"
  jobs_failed="$(sed -nE 's#.*oom/timeout/crash: ([0-9]+)/([0-9]+)/([0-9]+).*#\3#p' <<<"$line")"
  leaks=$(grep -cE '^==[0-9]+==ERROR: LeakSanitizer' "$logs/$name.log" || true)
  crashes=$((${jobs_failed:-0} - leaks))
  [ "$crashes" -lt 0 ] && crashes=0
  # Each failing job's report is kept beside the inputs it wrote.
  grep -E 'ERROR:|runtime error:|Test unit written to' "$logs/$name.log" >"$artifacts/reports.txt" || true
  [ -s "$artifacts/reports.txt" ] || rm -f "$artifacts/reports.txt"
  printf '%-24s %12s %8s %8s %6s %9s %5s\n' "$name" "${runs:-?}" "${cov:-?}" "$crashes" "$leaks" "${timeouts:-?}" "${ooms:-?}"
}

if [ "$smoke" = 0 ]; then
  echo "game seeds: $built built, $(ls "$seeds/gamedata_fuzz" | wc -l) different"
  printf '%-24s %12s %8s %8s %6s %9s %5s\n' target runs coverage crashes leaks timeouts ooms
fi
# Jobs report through their output; their status is not looked at.
set +e
running=0
for e in "${entries[@]}"; do
  name="${e%% *}"
  selected "$name" || continue
  run_one "$name" "${e#* }" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
