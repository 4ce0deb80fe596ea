#!/usr/bin/python3
"""Writes the example's images: a 24-bit BMP backdrop, PNGs with and without alpha, and the
rear-view camera's overlay: translucent guide lines and a no-signal picture."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def bmp24(path, width, height, pixel):
    stride = (width * 3 + 3) & ~3
    rows = b""
    for y in reversed(range(height)):  # bottom row first
        row = b"".join(bytes((b, g, r)) for r, g, b in (pixel(x, y) for x in range(width)))
        rows += row + b"\0" * (stride - len(row))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(rows), 0, 0, 14 + len(info))
    with open(path, "wb") as f:
        f.write(header + info + rows)


def png(path, width, height, pixel, alpha):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b""
    for y in range(height):
        raw += b"\0" + b"".join(bytes(pixel(x, y)[: 4 if alpha else 3]) for x in range(width))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9))
                + chunk(b"IEND", b""))


def backdrop(x, y):
    return (16 + x * 6, 32 + y * 12, 96)


def arrow(x, y):
    inside = abs(x - 5.5) <= y / 2 + 0.5 and y < 10
    return (255, 200, 0, 255) if inside else (255, 200, 0, 0)


def guide(x, y):
    return (0, 255, 0) if x in (0, 1, 10, 11) else (24, 24, 24)


def guides(x, y):
    """Two lines closing in towards the top, banded red (near), yellow, green (far), and a
    crossbar at the end of each band; translucent, the rest clear."""
    width, height = 200, 120
    band = (255, 40, 40) if y >= 80 else (255, 210, 0) if y >= 40 else (40, 220, 80)
    inset = 20 + (height - 1 - y) * 40 // height  # how far each line stands in from its side
    on_line = inset <= x < inset + 6 or width - inset - 6 <= x < width - inset
    on_bar = y % 40 in (0, 1) and inset <= x < inset + 24 or \
        y % 40 in (0, 1) and width - inset - 24 <= x < width - inset
    return band + ((160,) if on_line or on_bar else (0,))


def no_signal(x, y):
    """A grey box crossed in red."""
    border = x < 2 or y < 2 or x >= 46 or y >= 30
    cross = abs(x * 32 - y * 48) < 48 or abs((47 - x) * 32 - y * 48) < 48
    return (200, 30, 30) if cross or border else (60, 60, 60)


if __name__ == "__main__":
    bmp24(os.path.join(HERE, "backdrop.bmp"), 16, 9, backdrop)
    png(os.path.join(HERE, "arrow.png"), 12, 12, arrow, alpha=True)
    png(os.path.join(HERE, "guide.png"), 12, 5, lambda x, y: guide(x, y) + (255,), alpha=False)
    png(os.path.join(HERE, "guides.png"), 200, 120, guides, alpha=True)
    png(os.path.join(HERE, "nosignal.png"), 48, 32, lambda x, y: no_signal(x, y) + (255,),
        alpha=False)
