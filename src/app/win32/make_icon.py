#!/usr/bin/env python3
"""Writes vorrel.ico: the program's plain icon (a teal square with a light
diamond), 32x32 and 16x16, 32-bit colour. Run again after changing it:
    python3 src/app/win32/make_icon.py src/app/win32/vorrel.ico
"""
import struct
import sys


def image(size):
    rows = []
    c = (size - 1) / 2.0
    for y in range(size - 1, -1, -1):  # bottom row first
        row = b""
        for x in range(size):
            if abs(x - c) + abs(y - c) <= size * 0.3:
                bgra = (0xF0, 0xF0, 0xF0, 0xFF)
            elif 0 < x < size - 1 and 0 < y < size - 1:
                bgra = (0x80, 0x70, 0x10, 0xFF)
            else:
                bgra = (0x40, 0x38, 0x08, 0xFF)
            row += bytes(bgra)
        rows.append(row)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    mask_row = ((size + 31) // 32) * 4
    return header + b"".join(rows) + b"\0" * (mask_row * size)


def main(path):
    sizes = [32, 16]
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1])
