#!/usr/bin/env python3
"""Writes the demo tests' PNG fixtures with nothing but Python's zlib and struct, so that the files
come from another encoder than the demo's own writer. Run it from this folder; the files are
committed, and the tests recompute each pixel from the formulas below.

  palette.png     33 x 21, 8-bit palette of 16 colours, entry (x + 3y) % 16
  gray4.png       33 x 21, 4-bit gray, value (x + 2y) % 16
  interlaced.png  33 x 21, 8-bit RGB, Adam7 interlaced, sample (7x + 13y + 101c) % 256
  trns.png        33 x 21, 8-bit RGB with a transparent colour (tRNS) of (10, 20, 30), which
                  every pixel with (x + y) % 5 == 0 has; the others are (7x + 13y + 101c) % 256
  palette.gif     33 x 21, 16 colours, the same entries and palette as palette.png; its LZW codes
                  stay 5 bits wide (a clear code every 12 pixels)
"""

import struct
import zlib

W, H = 33, 21


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def png(ihdr_kind, bit_depth, rows, extra=b"", interlace=0):
    """rows: a function (y, x_positions) -> the packed bytes of those pixels of row y."""
    ihdr = struct.pack(">IIBBBBB", W, H, bit_depth, ihdr_kind, 0, 0, interlace)
    raw = b""
    if interlace:
        passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
        for x0, y0, dx, dy in passes:
            xs = list(range(x0, W, dx))
            if not xs:
                continue
            for y in range(y0, H, dy):
                raw += b"\0" + rows(y, xs)
    else:
        for y in range(H):
            raw += b"\0" + rows(y, list(range(W)))
    data = zlib.compress(raw, 9)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", data) + chunk(b"IEND", b""))


def rgb(x, y):
    return bytes((7 * x + 13 * y + 101 * c) % 256 for c in range(3))


PALETTE = bytes((i * 16, 255 - i * 16, (i * 97) % 256)[c] for i in range(16) for c in range(3))


def palette_rows(y, xs):
    return bytes((x + 3 * y) % 16 for x in xs)


def gray4_rows(y, xs):
    values = [(x + 2 * y) % 16 for x in xs]
    if len(values) % 2:
        values.append(0)
    return bytes(values[i] << 4 | values[i + 1] for i in range(0, len(values), 2))


def rgb_rows(y, xs):
    return b"".join(rgb(x, y) for x in xs)


def keyed_rows(y, xs):
    return b"".join(b"\x0a\x14\x1e" if (x + y) % 5 == 0 else rgb(x, y) for x in xs)


def gif():
    codes = []
    pixels = [(x + 3 * y) % 16 for y in range(H) for x in range(W)]
    for i in range(0, len(pixels), 12):
        codes.append(16)
        codes.extend(pixels[i:i + 12])
    codes.append(17)
    bits = 0
    count = 0
    packed = bytearray()
    for code in codes:
        bits |= code << count
        count += 5
        while count >= 8:
            packed.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    if count:
        packed.append(bits & 0xFF)
    blocks = b"".join(bytes([len(packed[i:i + 255])]) + packed[i:i + 255] for i in range(0, len(packed), 255))
    return (b"GIF89a" + struct.pack("<HHBBB", W, H, 0xF3, 0, 0) + PALETTE
            + b"\x2c" + struct.pack("<HHHHB", 0, 0, W, H, 0) + b"\x04" + blocks + b"\x00\x3b")


files = {
    "palette.png": png(3, 8, palette_rows, chunk(b"PLTE", PALETTE)),
    "gray4.png": png(0, 4, gray4_rows),
    "interlaced.png": png(2, 8, rgb_rows, interlace=1),
    "trns.png": png(2, 8, keyed_rows, chunk(b"tRNS", struct.pack(">HHH", 10, 20, 30))),
    "palette.gif": gif(),
}
for name, data in files.items():
    with open(name, "wb") as f:
        f.write(data)
