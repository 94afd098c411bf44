"""Reads the pixels of a PNG as the test tools write them: 8-bit RGB or RGBA, not interlaced.
Shared by the checks of the plotted log and of the rendered wiring pictures."""
import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


class PngError(ValueError):
    """The file is not a PNG this reader takes; the message says why in one line."""


def _chunks(data):
    pos = len(SIGNATURE)
    while pos < len(data):
        if pos + 12 > len(data):
            raise PngError("truncated chunk header at byte %d" % pos)
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        end = pos + 8 + length
        if end + 4 > len(data):
            raise PngError("chunk %r runs past the end of the file" % kind)
        body = data[pos + 8:end]
        if zlib.crc32(kind + body) != struct.unpack(">I", data[end:end + 4])[0]:
            raise PngError("bad CRC in chunk %r" % kind)
        yield kind, body
        pos = end + 4


def _unfilter(raw, width, height, bpp):
    stride = width * bpp
    if len(raw) < height * (stride + 1):
        raise PngError("image data holds %d bytes, %d rows of %d need %d" %
                       (len(raw), height, stride + 1, height * (stride + 1)))
    rows, previous = [], bytes(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif kind == 2:
            line = bytearray((a + b) & 0xFF for a, b in zip(line, previous))
        elif kind == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + previous[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b = previous[i]
                c = previous[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        elif kind != 0:
            raise PngError("unknown filter type %d in row %d" % (kind, y))
        previous = bytes(line)
        rows.append(previous)
    return rows


def decode_png(data):
    """Returns (width, height, bytes per pixel, rows), each row the bytes of one line of pixels.
    Raises PngError for anything else than a whole, sound 8-bit RGB or RGBA PNG."""
    if data[:8] != SIGNATURE:
        raise PngError("no PNG signature")
    idat, header = b"", None
    for kind, body in _chunks(data):
        if kind == b"IHDR":
            if len(body) != 13:
                raise PngError("IHDR of %d bytes" % len(body))
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if header is None:
        raise PngError("no IHDR")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise PngError("unexpected pixel format: depth %d, colour type %d, interlace %d" %
                       (depth, colour, interlace))
    bpp = 4 if colour == 6 else 3
    try:
        raw = zlib.decompress(idat)
    except zlib.error as error:
        raise PngError("image data does not inflate: %s" % error) from None
    return width, height, bpp, _unfilter(raw, width, height, bpp)
