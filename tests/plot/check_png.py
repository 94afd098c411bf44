"""Checks a PNG that plot-log.sh drew: a real PNG of the expected size, mostly background,
with enough pixels of each series' colour that every panel has its line.

usage: check_png.py FILE WIDTH HEIGHT COLOUR... (colours as rrggbb)"""
import os
import sys

# The shared reader is imported from the source tree, which is no place for a bytecode cache.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "png"))
from read_png import PngError, decode_png  # noqa: E402


def fail(message):
    print("check_png: " + message)
    sys.exit(1)


def pixels(data):
    try:
        return decode_png(data)
    except PngError as error:
        fail(str(error))


def main():
    path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    wanted = [bytes.fromhex(c) for c in sys.argv[4:]]
    data = open(path, "rb").read()
    if len(data) < 10000:
        fail("only %d bytes" % len(data))
    w, h, channels, rows = pixels(data)
    if (w, h) != (width, height):
        fail("%dx%d, not %dx%d" % (w, h, width, height))
    counts = {c: 0 for c in wanted}
    background = 0
    for line in rows:
        for x in range(0, len(line), channels):
            rgb = bytes(line[x:x + 3])
            if rgb == b"\xff\xff\xff":
                background += 1
            elif rgb in counts:
                counts[rgb] += 1
    total = w * h
    if background < total // 2:
        fail("only %d of %d pixels are background" % (background, total))
    if background == total:
        fail("blank")
    for colour, count in counts.items():
        if count < 500:
            fail("colour %s has only %d pixels" % (colour.hex(), count))
    print("ok: %dx%d, %d bytes, series pixels %s" %
          (w, h, len(data), {c.hex(): n for c, n in counts.items()}))


main()
