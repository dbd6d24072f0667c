#!/usr/bin/env python3
"""Writes the page's favicon.ico: a 32x32 shaded ball, drawn here, as a PNG inside an icon.

    favicon.py OUT.ico

The same bytes on every run: no clock or date goes into it.
"""

import math
import struct
import sys
import zlib

SIDE = 32


def ball_pixels():
    rows = []
    light = (-0.5, -0.6, 0.63)
    norm = math.sqrt(sum(c * c for c in light))
    light = tuple(c / norm for c in light)
    for y in range(SIDE):
        row = bytearray([0])  # PNG filter: none
        for x in range(SIDE):
            nx = (x + 0.5 - SIDE / 2) / (SIDE / 2 - 1)
            ny = (y + 0.5 - SIDE / 2) / (SIDE / 2 - 1)
            r2 = nx * nx + ny * ny
            if r2 > 1:
                row += bytes(4)
                continue
            nz = math.sqrt(1 - r2)
            shade = max(0.0, nx * light[0] + ny * light[1] + nz * light[2])
            level = 0.15 + 0.85 * shade
            row += bytes([round(255 * level), round(190 * level), round(90 * level), 255])
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png():
    header = struct.pack(">IIBBBBB", SIDE, SIDE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(ball_pixels(), 9)) +
            chunk(b"IEND", b""))


def icon(image):
    # One image: its directory entry names its size, and the data is the PNG itself.
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIDE, SIDE, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: favicon.py OUT.ico")
    with open(sys.argv[1], "wb") as out:
        out.write(icon(png()))


if __name__ == "__main__":
    main()
