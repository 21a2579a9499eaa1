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
  animated.gif    palette.gif's picture as three frames

  png/<kind>-<depth>[-trns][-interlaced].png
                  13 x 11, every colour type at every depth it allows, with and without tRNS, plain
                  and Adam7 interlaced: kind gray, rgb, palette, grayalpha, rgbalpha. Sample c of
                  pixel (x, y) is sample(x, y, c, depth) below (c = 1 or 3 is the alpha of gray and
                  rgb with alpha); with tRNS every pixel with (x + 2y) % 5 == 0 has the key colour
                  KEY[depth] (gray takes its first value), and the others may have it by chance. A
                  palette has palette_size(depth) entries, entry i being palette_entry(i), the
                  pixel's index sample(x, y, 0, depth) % palette_size(depth); its tRNS gives the first
                  palette_size(depth) * 3 // 4 entries (at least one) the alpha (67i + 3) % 256.

  tall-interlaced.png
                  29 x 150, 16-bit RGB with alpha, Adam7 interlaced, sample(x, y, c, 16) below: its
                  passes' rows fall in three bands of 64 rows, as the demo stores an image

  animated.png    png/rgb-8.png's picture as the first of two frames of an animation (APNG: acTL,
                  fcTL, fdAT), the second frame its inverse

  gray16.pgm, rgb16.ppm   13 x 11, binary, maximum value 65535: sample(x, y, c, 16)
  gray100.pgm             binary, maximum value 100: sample(x, y, c, 16) % 101, a comment in its header
  rgb1000.ppm             binary, maximum value 1000: sample(x, y, c, 16) % 1001
  plain16.ppm             plain text (P3), maximum value 65535, a comment in its header
"""

import os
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


def gif(frames=1):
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
    image = b"\x2c" + struct.pack("<HHHHB", 0, 0, W, H, 0) + b"\x04" + blocks + b"\x00"
    return b"GIF89a" + struct.pack("<HHBBB", W, H, 0xF3, 0, 0) + PALETTE + image * frames + b"\x3b"


PW, PH = 13, 11
KEY = {1: (1,), 2: (2,), 4: (10,), 8: (170, 20, 230), 16: (43690, 1234, 65000)}


def sample(x, y, c, depth):
    if depth == 16:
        return (x * 4099 + y * 30011 + c * 12345 + x * y * 997) % 65536
    return (x * 37 + y * 101 + c * 53 + x * y * 7) % (1 << depth)


def palette_size(depth):
    return 200 if depth == 8 else 1 << depth


def palette_entry(i):
    return ((i * 71 + 5) % 256, (255 - i * 13) % 256, (i * i + 7) % 256)


def pack(values, depth):
    """One row's samples packed as PNG stores them, rows starting on a byte."""
    if depth == 16:
        return b"".join(struct.pack(">H", v) for v in values)
    if depth == 8:
        return bytes(values)
    per = 8 // depth
    values = values + [0] * (-len(values) % per)
    out = bytearray()
    for i in range(0, len(values), per):
        byte = 0
        for v in values[i:i + per]:
            byte = byte << depth | v
        out.append(byte)
    return bytes(out)


def kind_png(kind, depth, trns, interlace, width=PW, height=PH):
    colour_type = {"gray": 0, "rgb": 2, "palette": 3, "grayalpha": 4, "rgbalpha": 6}[kind]
    samples = {"gray": 1, "rgb": 3, "palette": 1, "grayalpha": 2, "rgbalpha": 4}[kind]

    def pixel(x, y):
        if kind == "palette":
            return [sample(x, y, 0, depth) % palette_size(depth)]
        if trns and (x + 2 * y) % 5 == 0:
            return list(KEY[depth][:samples])
        return [sample(x, y, c, depth) for c in range(samples)]

    extra = b""
    if kind == "palette":
        extra += chunk(b"PLTE", b"".join(bytes(palette_entry(i)) for i in range(palette_size(depth))))
        if trns:
            extra += chunk(b"tRNS", bytes((67 * i + 3) % 256 for i in range(max(1, palette_size(depth) * 3 // 4))))
    elif trns:
        extra += chunk(b"tRNS", b"".join(struct.pack(">H", v) for v in KEY[depth][:samples]))
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace)
    raw = b""
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    for x0, y0, dx, dy in passes if interlace else [(0, 0, 1, 1)]:
        xs = list(range(x0, width, dx))
        if not xs:
            continue
        for y in range(y0, height, dy):
            raw += b"\0" + pack([v for x in xs for v in pixel(x, y)], depth)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def animated_png():
    """png/rgb-8.png with an animation of two frames around its pixels, the still the first."""
    still = kind_png("rgb", 8, False, 0)
    ihdr_end = 8 + 12 + 13
    raw = b"".join(b"\0" + bytes(255 - sample(x, y, c, 8) for x in range(PW) for c in range(3)) for y in range(PH))

    def frame_control(sequence):
        return chunk(b"fcTL", struct.pack(">IIIIIHHBB", sequence, PW, PH, 0, 0, 1, 10, 0, 0))

    idat_at = still.index(b"IDAT") - 4
    return (still[:ihdr_end] + chunk(b"acTL", struct.pack(">II", 2, 0)) + frame_control(0) + still[idat_at:-12]
            + frame_control(1) + chunk(b"fdAT", struct.pack(">I", 2) + zlib.compress(raw, 9)) + still[-12:])


def netpbm(magic, channels, maxval, comment=b""):
    head = magic + b"\n" + comment + b"%d %d\n%d\n" % (PW, PH, maxval)
    values = [sample(x, y, c, 16) % (maxval + 1) for y in range(PH) for x in range(PW) for c in range(channels)]
    if magic in (b"P2", b"P3"):
        lines = [" ".join(str(v) for v in values[i:i + 12]) for i in range(0, len(values), 12)]
        return head + "\n".join(lines).encode() + b"\n"
    return head + b"".join(struct.pack(">H" if maxval > 255 else ">B", v) for v in values)


files = {
    "palette.png": png(3, 8, palette_rows, chunk(b"PLTE", PALETTE)),
    "gray4.png": png(0, 4, gray4_rows),
    "interlaced.png": png(2, 8, rgb_rows, interlace=1),
    "trns.png": png(2, 8, keyed_rows, chunk(b"tRNS", struct.pack(">HHH", 10, 20, 30))),
    "palette.gif": gif(),
    "animated.gif": gif(frames=3),
    "animated.png": animated_png(),
    "gray16.pgm": netpbm(b"P5", 1, 65535),
    "rgb16.ppm": netpbm(b"P6", 3, 65535),
    "gray100.pgm": netpbm(b"P5", 1, 100, b"# made by make-fixtures.py\n"),
    "rgb1000.ppm": netpbm(b"P6", 3, 1000),
    "plain16.ppm": netpbm(b"P3", 3, 65535, b"# plain text\n"),
    "tall-interlaced.png": kind_png("rgbalpha", 16, False, 1, 29, 150),
}
KIND_DEPTHS = {"gray": (1, 2, 4, 8, 16), "rgb": (8, 16), "palette": (1, 2, 4, 8), "grayalpha": (8, 16),
               "rgbalpha": (8, 16)}
os.makedirs("png", exist_ok=True)
for kind, depths in KIND_DEPTHS.items():
    for depth in depths:
        for trns in (False, True) if kind in ("gray", "rgb", "palette") else (False,):
            for interlace in (0, 1):
                name = "png/%s-%d%s%s.png" % (kind, depth, "-trns" if trns else "", "-interlaced" if interlace else "")
                files[name] = kind_png(kind, depth, trns, interlace)
for name, data in files.items():
    with open(name, "wb") as f:
        f.write(data)
