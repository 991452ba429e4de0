#!/usr/bin/env python3
"""Writes the decoder test images and what each must decode to.

For every image NAME.EXT it writes NAME.rgba: width and height as two
little-endian u32, then width x height RGBA bytes. Lossless images are
written here from known pixels (PNG and GIF by small writers of our own, so
that interlacing, 16-bit samples, palettes with transparency and GIF image
offsets can all be made); JPEG images are written and decoded back by the
Python imaging library, whose decode is the reference.
"""
import io, os, random, struct, sys, zlib

from PIL import Image

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rnd = random.Random(1234)


def save_ref(name, w, h, rgba):
    with open(os.path.join(out, name + ".rgba"), "wb") as f:
        f.write(struct.pack("<II", w, h) + bytes(rgba))


def chunk(tag, data):
    c = tag + data
    return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png(name, w, h, colour_type, depth, samples, extra=b"", interlace=False):
    """samples[y][x] is a tuple of channel values at `depth` bits."""
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]

    def row_bytes(row):
        bits = []
        for px in row:
            for v in px:
                bits.append(v)
        if depth == 16:
            return b"".join(struct.pack(">H", v) for v in bits)
        if depth == 8:
            return bytes(bits)
        acc, n, outb = 0, 0, bytearray()
        for v in bits:
            acc = (acc << depth) | v
            n += depth
            if n == 8:
                outb.append(acc); acc, n = 0, 0
        if n:
            outb.append(acc << (8 - n))
        return bytes(outb)

    raw = bytearray()
    if interlace:
        for x0, y0, dx, dy in ADAM7:
            for y in range(y0, h, dy):
                row = [samples[y][x] for x in range(x0, w, dx)]
                if row:
                    raw += b"\0" + row_bytes(row)
    else:
        for y in range(h):
            raw += b"\0" + row_bytes(samples[y])
    ihdr = struct.pack(">IIBBBBB", w, h, depth, colour_type, 0, 0, 1 if interlace else 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b"")
    with open(os.path.join(out, name + ".png"), "wb") as f:
        f.write(data)


def rand_px(n, maxv):
    return tuple(rnd.randint(0, maxv) for _ in range(n))


W, H = 13, 9
# RGBA 8-bit, RGB 8-bit, interlaced RGBA
rgba = [[rand_px(4, 255) for _ in range(W)] for _ in range(H)]
png("rgba8", W, H, 6, 8, rgba)
save_ref("rgba8", W, H, [c for row in rgba for px in row for c in px])
png("rgba8_interlaced", W, H, 6, 8, rgba, interlace=True)
save_ref("rgba8_interlaced", W, H, [c for row in rgba for px in row for c in px])
rgb = [[rand_px(3, 255) for _ in range(W)] for _ in range(H)]
png("rgb8", W, H, 2, 8, rgb)
save_ref("rgb8", W, H, [c for row in rgb for px in row for c in px + (255,)])
# An RGB image with a tRNS colour decodes fully opaque.
trns = struct.pack(">HHH", *rgb[0][0])
png("rgb8_trns", W, H, 2, 8, rgb, extra=chunk(b"tRNS", trns))
save_ref("rgb8_trns", W, H, [c for row in rgb for px in row for c in px + (255,)])
# 16-bit RGBA: the high byte of each sample is kept.
rgba16 = [[tuple(v * 257 + rnd.randint(0, 1) for v in px) for px in row] for row in rgba]
png("rgba16", W, H, 6, 16, rgba16)
save_ref("rgba16", W, H, [c for row in rgba for px in row for c in px])
# Grey 8-bit and 2-bit, grey + alpha
grey = [[rand_px(1, 255) for _ in range(W)] for _ in range(H)]
png("grey8", W, H, 0, 8, grey)
save_ref("grey8", W, H, [c for row in grey for px in row for c in (px[0], px[0], px[0], 255)])
grey2 = [[rand_px(1, 3) for _ in range(W)] for _ in range(H)]
png("grey2", W, H, 0, 2, grey2)
save_ref("grey2", W, H, [c for row in grey2 for px in row for c in (px[0] * 85, px[0] * 85, px[0] * 85, 255)])
ga = [[rand_px(2, 255) for _ in range(W)] for _ in range(H)]
png("greyalpha8", W, H, 4, 8, ga)
save_ref("greyalpha8", W, H, [c for row in ga for px in row for c in (px[0], px[0], px[0], px[1])])
# Palette (4-bit) without and with transparency entries
pal = [rand_px(3, 255) for _ in range(16)]
idx = [[(rnd.randint(0, 15),) for _ in range(W)] for _ in range(H)]
plte = chunk(b"PLTE", bytes(c for p in pal for c in p))
png("palette4", W, H, 3, 4, idx, extra=plte)
save_ref("palette4", W, H, [c for row in idx for px in row for c in pal[px[0]] + (255,)])
alphas = [rnd.randint(0, 255) for _ in range(10)]  # entries 10..15 stay opaque
png("palette4_trns", W, H, 3, 4, idx, extra=plte + chunk(b"tRNS", bytes(alphas)))
save_ref("palette4_trns", W, H,
         [c for row in idx for px in row for c in pal[px[0]] + ((alphas[px[0]] if px[0] < 10 else 255),)])

# ---- GIF: an image placed at an offset on a larger screen, a small colour
# map with indexes past its end, and a transparent index.


def lzw_literal(min_size, indexes):
    """LZW data that never lets the code width grow: a clear code before the
    table would reach the next width."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    width = min_size + 1
    codes, since = [clear], 0
    for v in indexes:
        if since == (1 << width) - (1 << min_size) - 2 - 1:
            codes.append(clear); since = 0
        codes.append(v); since += 1
    codes.append(end)
    acc, n, data = 0, 0, bytearray()
    for c in codes:
        acc |= c << n; n += width
        while n >= 8:
            data.append(acc & 0xFF); acc >>= 8; n -= 8
    if n:
        data.append(acc & 0xFF)
    blocks = bytearray([min_size])
    for i in range(0, len(data), 255):
        part = data[i:i + 255]
        blocks += bytes([len(part)]) + part
    return bytes(blocks + b"\0")


SW, SH, IX, IY, IW, IH = 11, 8, 3, 2, 6, 4
gpal = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (250, 250, 10), (9, 9, 9)]  # 5 real colours, table of 8
graster = [rnd.randint(0, 7) for _ in range(IW * IH)]
TRANSPARENT = 1
table = bytes(c for p in gpal for c in p) + bytes(3 * 3)  # entries 5..7: zero
gif = bytearray(b"GIF89a" + struct.pack("<HHBBB", SW, SH, 0x80 | 0x02, 0, 0) + table)
gif += b"\x21\xF9\x04\x01\x00\x00" + bytes([TRANSPARENT]) + b"\0"
gif += b"\x2C" + struct.pack("<HHHHB", IX, IY, IW, IH, 0) + lzw_literal(3, graster) + b"\x3B"
with open(os.path.join(out, "offset.gif"), "wb") as f:
    f.write(gif)
ref = [0] * (SW * SH * 4)
for y in range(IH):
    for x in range(IW):
        v = graster[y * IW + x]
        # The colour table holds 8 entries; the decoder uses what the file's
        # table holds (entries 5..7 are black) with the transparent index.
        r, g, b = (gpal[v] if v < 5 else (0, 0, 0))
        a = 0 if v == TRANSPARENT else 255
        o = ((IY + y) * SW + IX + x) * 4
        ref[o:o + 4] = [r, g, b, a]
save_ref("offset", SW, SH, ref)

# ---- JPEG: baseline colour, progressive colour, grey; decoded back by PIL.
JW, JH = 40, 24
img = Image.new("RGB", (JW, JH))
img.putdata([((x * 6) % 256, (y * 10) % 256, ((x + y) * 3) % 256) for y in range(JH) for x in range(JW)])
for name, kw, mode in (("baseline", {}, "RGB"), ("progressive", {"progressive": True}, "RGB"), ("grey", {}, "L")):
    buf = io.BytesIO()
    img.convert(mode).save(buf, "JPEG", quality=90, **kw)
    with open(os.path.join(out, name + ".jpg"), "wb") as f:
        f.write(buf.getvalue())
    back = Image.open(io.BytesIO(buf.getvalue())).convert("RGBA")
    save_ref(name, JW, JH, list(back.tobytes()))
