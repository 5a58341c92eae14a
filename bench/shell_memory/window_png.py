#!/usr/bin/python3
# What a window shows on the X server, as a PNG, and how two such PNGs differ.
#   window_png.py shot X Y WIDTH HEIGHT OUT.png   (needs DISPLAY)
#   window_png.py diff A.png B.png                 prints the differing pixels
# Exit status of diff: 0 identical, 1 different (sizes or pixels).
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf  # noqa: E402


def shot(x, y, w, h, out):
    root = Gdk.get_default_root_window()
    if root is None:
        sys.exit("window_png: no display")
    pixbuf = Gdk.pixbuf_get_from_window(root, x, y, w, h)
    if pixbuf is None:
        sys.exit("window_png: the window could not be read")
    pixbuf.savev(out, "png", [], [])


def rows(pixbuf):
    data = pixbuf.get_pixels()
    stride = pixbuf.get_rowstride()
    n = pixbuf.get_n_channels()
    w = pixbuf.get_width()
    for y in range(pixbuf.get_height()):
        row = data[y * stride:y * stride + w * n]
        yield [row[i:i + 3] for i in range(0, w * n, n)]


def diff(a_path, b_path):
    a = GdkPixbuf.Pixbuf.new_from_file(a_path)
    b = GdkPixbuf.Pixbuf.new_from_file(b_path)
    size_a = (a.get_width(), a.get_height())
    size_b = (b.get_width(), b.get_height())
    if size_a != size_b:
        print(f"sizes differ: {size_a[0]}x{size_a[1]} against {size_b[0]}x{size_b[1]}")
        return 1
    count = 0
    larger = 0  # pixels off by more than one level in some channel
    worst = 0
    box = None
    for y, (ra, rb) in enumerate(zip(rows(a), rows(b))):
        for x, (pa, pb) in enumerate(zip(ra, rb)):
            if pa != pb:
                count += 1
                d = max(abs(u - v) for u, v in zip(pa, pb))
                worst = max(worst, d)
                larger += d > 1
                box = (x, y, x, y) if box is None else (min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y))
    total = size_a[0] * size_a[1]
    if count == 0:
        print(f"identical: {size_a[0]}x{size_a[1]}, 0 of {total} pixels differ")
        return 0
    print(f"{count} of {total} pixels differ, within x {box[0]}-{box[2]}, y {box[1]}-{box[3]}; "
          f"{larger} by more than one level, at most {worst} of 255")
    return 1


def main(argv):
    if len(argv) == 7 and argv[1] == "shot":
        shot(*(int(v) for v in argv[2:6]), argv[6])
        return 0
    if len(argv) == 4 and argv[1] == "diff":
        return diff(argv[2], argv[3])
    sys.exit("usage: window_png.py shot X Y WIDTH HEIGHT OUT.png | diff A.png B.png")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
