#!/usr/bin/env python3
"""Writes the demo tests' BMP and ICO fixtures with nothing but Python's struct and zlib, so that
the files come from another encoder than Qt's or the demo's. Run it from this folder; the files
are committed, and the tests recompute each pixel from the formulas below. 13 x 11 pixels, as
make-fixtures.py's PNG kinds, unless said otherwise.

  bmp/<name>.bmp  pixels whose colours are bit fields:
                  rgb555          16 bits, no compression (5-5-5 by definition)
                  rgb565          16 bits, BI_BITFIELDS, the masks after a 40-byte header
                  argb4444        16 bits, BI_BITFIELDS in a 108-byte (V4) header, stored top-down
                  rgb101010a2     32 bits, BI_BITFIELDS in a 124-byte (V5) header
                  Field c (red, green, blue, alpha) of pixel (x, y) is field(x, y, c, bits) below:
                  every field at its full scale at (0, 0), for a white that must stay white.
  bmp/rle8.bmp, bmp/rle4.bmp
                  RLE-compressed, a palette of 16 entries, entry i being palette_entry(i); pixel
                  (x, y) has the index rle_index(x, y), except the pixels rle_skipped(x, y), which
                  the codes skip: row 2 by an end of line at its start, and x 4 to 8 of row 6 by a
                  delta. The codes hold runs of two, absolute runs and an end of bitmap.
  bmp/claim-rle8.bmp      an RLE8 header claiming 16384 x 16384 whose codes end the bitmap at once
  bmp/claim-rle8-dot.bmp  the same claim, its codes setting one pixel before they end the bitmap
  bmp/claim-top-down.bmp  118 bytes: a top-down 24-bit header claiming 16384 x 16384, 64 bytes of
                          pixels

  ico/sizes.ico   three 32-bit images of 16 x 16, 48 x 48 and 32 x 32 pixels, in that order: pixel
                  (x, y) of the image of side s has the colour icon_pixel(x, y, s) with partial alpha
                  (alpha 0 and 1 among it), the AND mask all clear.
  ico/mixed.ico   a 32-bit image of 16 x 16 as above, then a 24-bit one of 24 x 24: the colours of
                  icon_pixel(x, y, 24), its AND mask making the pixels with (x + y) % 5 == 0
                  transparent.
  ico/with-png.ico
                  a 32-bit image of 16 x 16 as above, then a PNG of 32 x 32, 8-bit RGB with alpha,
                  pixel (x, y) being icon_pixel(x, y, 32).
"""

import os
import struct
import zlib

PW, PH = 13, 11


def field(x, y, c, bits):
    if x == 0 and y == 0:
        return (1 << bits) - 1
    return (x * 37 + y * 101 + c * 53 + x * y * 7) % (1 << bits)


def bmp_file(info, extra, pixels):
    offset = 14 + len(info) + len(extra)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + extra + pixels


def info_header(size, width, height, bits, compression, image_size=0, colours=0, masks=None):
    head = struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression, image_size, 2835, 2835, colours, 0)
    if size > 40:
        head += struct.pack("<IIII", *(masks or (0, 0, 0, 0)))
        head += struct.pack("<I", 0x73524742)  # 'sRGB'
        head += b"\0" * (size - len(head))
    return head


def bitfield_bmp(masks, bits, size, top_down=False):
    """masks: red, green, blue, alpha (0 for none); each field contiguous."""
    rows = []
    for y in range(PH):
        row = b""
        for x in range(PW):
            pixel = 0
            for c, mask in enumerate(masks):
                if mask:
                    shift = (mask & -mask).bit_length() - 1
                    width = bin(mask).count("1")
                    pixel |= field(x, y, c, width) << shift
            row += struct.pack("<H" if bits == 16 else "<I", pixel)
        rows.append(row + b"\0" * (-len(row) % 4))
    stored = rows if top_down else rows[::-1]
    height = -PH if top_down else PH
    if size == 40:
        compression = 0 if masks == (0x7C00, 0x03E0, 0x001F, 0) else 3
        extra = struct.pack("<III", *masks[:3]) if compression == 3 else b""
        return bmp_file(info_header(40, PW, height, bits, compression), extra, b"".join(stored))
    return bmp_file(info_header(size, PW, height, bits, 3, masks=masks), b"", b"".join(stored))


def palette_entry(i):
    return ((i * 71 + 5) % 256, (255 - i * 13) % 256, (i * i + 7) % 256)


def rle_index(x, y):
    return (x // 2 + 3 * y) % 16


def rle_skipped(x, y):
    return y == 2 or (y == 6 and 4 <= x < 9)


def rle_pixels(values, bits):
    """Codes that set the values: an absolute run of the first five, then runs of two (or one)."""
    out = b""
    first = values[:5]
    rest = values[5:]
    if len(first) >= 3:
        if bits == 8:
            packed = bytes(first)
        else:
            padded = first + [0] * (len(first) % 2)
            packed = bytes(padded[i] << 4 | padded[i + 1] for i in range(0, len(padded), 2))
        out += bytes((0, len(first))) + packed + b"\0" * (len(packed) % 2)
    else:
        rest = values
    i = 0
    while i < len(rest):
        count = 2 if i + 1 < len(rest) and rest[i + 1] == rest[i] else 1
        value = rest[i] if bits == 8 else rest[i] << 4 | rest[i]
        out += bytes((count, value))
        i += count
    return out


def rle_bmp(bits):
    codes = b""
    for y in range(PH - 1, -1, -1):  # bottom-up
        if y == 2:
            codes += b"\0\0"
            continue
        if y == 6:
            codes += rle_pixels([rle_index(x, y) for x in range(4)], bits) + bytes((0, 2, 5, 0))
            codes += rle_pixels([rle_index(x, y) for x in range(9, PW)], bits)
        else:
            codes += rle_pixels([rle_index(x, y) for x in range(PW)], bits)
        codes += b"\0\1" if y == 0 else b"\0\0"
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in (palette_entry(i) for i in range(16)))
    compression = 1 if bits == 8 else 2
    return bmp_file(info_header(40, PW, PH, bits, compression, len(codes), 16), palette, codes)


def claim_rle8(codes):
    palette = b"".join(bytes((i, i, i, 0)) for i in range(256))
    return bmp_file(info_header(40, 16384, 16384, 8, 1, len(codes), 256), palette, codes)


def claim_top_down():
    return bmp_file(info_header(40, 16384, -16384, 24, 0), b"", bytes(range(64)))


def icon_pixel(x, y, s):
    """Blue, green, red, alpha."""
    alpha = (x * 29 + y * 7 + s) % 256 if (x + y) % 3 else (x + y) % 2
    return ((x * 11 + s) % 256, (y * 13 + s) % 256, (x * y + 3 * s) % 256, alpha)


def icon_bitmap(s):
    info = info_header(40, s, 2 * s, 32, 0)
    pixels = b"".join(bytes(icon_pixel(x, y, s)) for y in range(s - 1, -1, -1) for x in range(s))
    mask_row = (s + 31) // 32 * 4
    return info + pixels + b"\0" * (mask_row * s)


def icon_bitmap24(s):
    info = info_header(40, s, 2 * s, 24, 0)
    row_bytes = (s * 24 + 31) // 32 * 4
    mask_row = (s + 31) // 32 * 4
    pixels = b""
    mask = b""
    for y in range(s - 1, -1, -1):
        row = b"".join(bytes(icon_pixel(x, y, s)[:3]) for x in range(s))
        pixels += row + b"\0" * (row_bytes - len(row))
        bits = [1 if (x + y) % 5 == 0 else 0 for x in range(s)] + [0] * (mask_row * 8 - s)
        mask += bytes(sum(bits[i + k] << (7 - k) for k in range(8)) for i in range(0, len(bits), 8))
    return info + pixels + mask


def icon_png(s):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + b"".join(bytes(icon_pixel(x, y, s)[2::-1] + icon_pixel(x, y, s)[3:]) for x in range(s))
                   for y in range(s))
    ihdr = struct.pack(">IIBBBBB", s, s, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def icon(images):
    """images: (side, bits a pixel, or "png") each."""
    makers = {32: icon_bitmap, 24: icon_bitmap24, "png": icon_png}
    bitmaps = [makers[bits](s) for s, bits in images]
    offset = 6 + 16 * len(images)
    directory = b""
    for (s, bits), bitmap in zip(images, bitmaps):
        directory += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32 if bits == "png" else bits, len(bitmap),
                                 offset)
        offset += len(bitmap)
    return struct.pack("<HHH", 0, 1, len(images)) + directory + b"".join(bitmaps)


files = {
    "bmp/rgb555.bmp": bitfield_bmp((0x7C00, 0x03E0, 0x001F, 0), 16, 40),
    "bmp/rgb565.bmp": bitfield_bmp((0xF800, 0x07E0, 0x001F, 0), 16, 40),
    "bmp/argb4444.bmp": bitfield_bmp((0x0F00, 0x00F0, 0x000F, 0xF000), 16, 108, top_down=True),
    "bmp/rgb101010a2.bmp": bitfield_bmp((0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000), 32, 124),
    "bmp/rle8.bmp": rle_bmp(8),
    "bmp/rle4.bmp": rle_bmp(4),
    "bmp/claim-rle8.bmp": claim_rle8(b"\0\1"),
    "bmp/claim-rle8-dot.bmp": claim_rle8(b"\1\7\0\1"),
    "bmp/claim-top-down.bmp": claim_top_down(),
    "ico/sizes.ico": icon(((16, 32), (48, 32), (32, 32))),
    "ico/mixed.ico": icon(((16, 32), (24, 24))),
    "ico/with-png.ico": icon(((16, 32), (32, "png"))),
}
os.makedirs("bmp", exist_ok=True)
os.makedirs("ico", exist_ok=True)
for name, data in files.items():
    with open(name, "wb") as f:
        f.write(data)
