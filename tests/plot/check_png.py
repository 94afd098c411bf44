"""Checks a PNG that plot-log.sh drew: a real PNG of the expected size, mostly background,
with enough pixels of each series' colour that every panel has its line.

usage: check_png.py FILE WIDTH HEIGHT COLOUR... (colours as rrggbb)"""
import struct
import sys
import zlib


def fail(message):
    print("check_png: " + message)
    sys.exit(1)


def pixels(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("no PNG signature")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if zlib.crc32(kind + body) != struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]:
            fail("bad CRC in chunk %r" % kind)
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    if header is None:
        fail("no IHDR")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        fail("unexpected pixel format %r" % (header,))
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + predictor) & 0xFF
        rows.append(line)
        previous = line
    return width, height, channels, rows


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
