#!/usr/bin/env python3
"""Draws the application icon and writes the bundle's icon files beside this
script: 32x32.png, 128x128.png, 128x128@2x.png, icon.ico (32x32 first, as a
32-bit BMP so the build can decode it without a PNG reader) and icon.icns."""
import pathlib
import struct
import zlib

HERE = pathlib.Path(__file__).resolve().parent


def rgba(size):
    """Rounded indigo square with a white "T", scaled to `size` pixels."""
    out = bytearray()
    s = size / 256.0
    r = 48 * s
    for y in range(size):
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            cx = min(max(px, r), size - r)
            cy = min(max(py, r), size - r)
            if (px - cx) ** 2 + (py - cy) ** 2 > r * r:
                out += bytes((0, 0, 0, 0))
                continue
            bar = 60 * s <= py < 92 * s and 56 * s <= px < 200 * s
            stem = 92 * s <= py < 204 * s and 112 * s <= px < 144 * s
            if bar or stem:
                out += bytes((255, 255, 255, 255))
            else:
                t = (px + py) / (2 * size)
                out += bytes((int(79 + 20 * t), int(70 - 10 * t), int(229 - 20 * t), 255))
    return bytes(out)


def png(size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    pixels = rgba(size)
    stride = size * 4
    raw = b"".join(b"\x00" + pixels[y * stride:(y + 1) * stride] for y in range(size))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def bmp_entry(size):
    """A DIB as ICO stores it: BITMAPINFOHEADER, bottom-up BGRA rows, AND mask."""
    pixels = rgba(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = bytearray()
    for y in reversed(range(size)):
        for x in range(size):
            r, g, b, a = pixels[(y * size + x) * 4:(y * size + x) * 4 + 4]
            rows += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytes(mask_stride * size)  # alpha carries transparency
    return header + bytes(rows) + mask


def ico():
    images = [(32, bmp_entry(32)), (128, png(128)), (256, png(256))]
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    data = b""
    for size, blob in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return head + entries + data


def icns():
    parts = [(b"ic07", png(128)), (b"ic08", png(256)), (b"ic09", png(512))]
    body = b"".join(kind + struct.pack(">I", len(blob) + 8) + blob for kind, blob in parts)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    (HERE / "32x32.png").write_bytes(png(32))
    (HERE / "128x128.png").write_bytes(png(128))
    (HERE / "128x128@2x.png").write_bytes(png(256))
    (HERE / "icon.ico").write_bytes(ico())
    (HERE / "icon.icns").write_bytes(icns())


if __name__ == "__main__":
    main()
