#!/usr/bin/env python3
"""Writes public/logo.png: a 256x256 rounded indigo square with a white "T"."""
import pathlib
import struct
import zlib

SIZE = 256


def pixel(x, y):
    r = 48  # corner radius
    cx = min(max(x, r), SIZE - 1 - r)
    cy = min(max(y, r), SIZE - 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    bar = 60 <= y < 92 and 56 <= x < 200
    stem = 92 <= y < 204 and 112 <= x < 144
    if bar or stem:
        return (255, 255, 255, 255)
    t = (x + y) / (2 * SIZE)
    return (int(79 + 20 * t), int(70 - 10 * t), int(229 - 20 * t), 255)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)
        for x in range(SIZE):
            rows.extend(pixel(x, y))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    out = pathlib.Path(__file__).resolve().parent.parent / "public" / "logo.png"
    out.write_bytes(png)


if __name__ == "__main__":
    main()
