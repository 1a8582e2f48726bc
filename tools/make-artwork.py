#!/usr/bin/env python3
"""Draws the program's own artwork: the wait window's logo and the application icon in all its sizes.

Run it from the project's root when the artwork changes; its output is committed under resources/.
Pure Python (zlib and struct), so it needs nothing beyond the interpreter.
"""
import struct
import zlib

MAROON = (128, 0, 0)
GREEN = (46, 125, 50)
PAPER = (250, 250, 245)
INK = (60, 60, 60)


def emblem(x, y):
    """RGBA of the emblem at (x, y) in the unit square: a sheet with a folded corner and a download arrow."""
    left, right, top, bottom, fold = 0.18, 0.82, 0.06, 0.94, 0.2
    inside_sheet = left <= x <= right and top <= y <= bottom and not (x > right - fold and y < top + fold and
                                                                       (x - (right - fold)) > (y - top))
    if not inside_sheet:
        return (0, 0, 0, 0)
    edge = 0.025
    on_edge = (x < left + edge or x > right - edge or y < top + edge or y > bottom - edge or
               (x > right - fold - edge and y < top + fold + edge and abs((x - (right - fold)) - (y - top)) < edge * 1.5))
    if on_edge:
        return MAROON + (255,)
    # the arrow: a shaft and a head pointing down
    cx = 0.5
    if abs(x - cx) < 0.07 and 0.3 <= y <= 0.62:
        return GREEN + (255,)
    if 0.58 <= y <= 0.8 and abs(x - cx) <= (0.8 - y) * 0.9:
        return GREEN + (255,)
    if 0.84 <= y <= 0.88 and 0.3 <= x <= 0.7:
        return MAROON + (255,)
    return PAPER + (255,)


def render(width, height, pixel):
    rows = []
    for j in range(height):
        row = []
        for i in range(width):
            row.append(pixel(i, j))
        rows.append(row)
    return rows


def png(rows):
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def dib(rows):
    """32-bit BGRA bitmap with its AND mask, as an icon directory stores the smaller sizes."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_row)
        for i, px in enumerate(row):
            if px[3] == 0:
                bits[i // 8] |= 0x80 >> (i % 8)
        mask += bits
    return header + pixels + bytes(mask)


def icon(size):
    return render(size, size, lambda i, j: emblem((i + 0.5) / size, (j + 0.5) / size))


def logo(scale):
    """226 x 135 points at `scale` pixels each: the emblem on the left, three maroon bars standing for the name on
    the right. Drawn from the same shapes at every scale, so the larger picture is as sharp as the smaller."""
    def pixel(i, j):
        x, y = (i + 0.5) / scale, (j + 0.5) / scale
        if x < 135:
            return emblem(x / 135, y / 135)
        for k, (top, length) in enumerate(((40, 80), (62, 64), (84, 72))):
            if top <= y < top + 12 and 140 <= x < 140 + length:
                return MAROON + (255,) if k != 1 else GREEN + (255,)
        return (0, 0, 0, 0)

    return render(226 * scale, 135 * scale, pixel)


def main():
    with open("resources/logo.png", "wb") as out:
        out.write(png(logo(1)))
    with open("resources/logo@2x.png", "wb") as out:  # for displays at 125 % and more
        out.write(png(logo(2)))
    sizes = [256, 128, 48, 40, 32, 24, 20, 16]
    images = []
    for size in sizes:
        rows = icon(size)
        with open(f"resources/icons/baixar-xml-{size}.png", "wb") as out:
            out.write(png(rows))
        images.append(png(rows) if size == 256 else dib(rows))
    directory = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, data in zip(sizes, images):
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open("resources/baixar-xml.ico", "wb") as out:
        out.write(directory + b"".join(images))


if __name__ == "__main__":
    main()
