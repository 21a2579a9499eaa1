#!/usr/bin/env python3
"""Writes the malformed profiles of this folder. Each file is a small valid gray profile with one
defect, named after that defect; README.md lists them with the message the reader must give.
Run it again only to change the set: the files are committed."""
import struct
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def s15(v):
    return struct.pack('>i', int(round(v * 65536)))


def xyz(x, y, z):
    return b'XYZ ' + bytes(4) + s15(x) + s15(y) + s15(z)


def desc(text):
    t = text.encode() + b'\0'
    return b'desc' + bytes(4) + struct.pack('>I', len(t)) + t + bytes(78)


def curv(table):
    return b'curv' + bytes(4) + struct.pack('>I', len(table)) + b''.join(struct.pack('>H', v) for v in table)


def profile(tags, version=0x02100000, space=b'GRAY', pcs=b'XYZ ', magic=b'acsp'):
    """tags: list of (signature, data) or (signature, data, offset override, size override)."""
    header = struct.pack('>I4sI4s4s4s', 0, b'test', version, b'mntr', space, pcs)
    header += struct.pack('>6H', 2020, 1, 2, 3, 4, 5) + magic + b'APPL' + bytes(4) + b'none' + bytes(4)
    header += bytes(8) + bytes(4) + s15(0.9642) + s15(1.0) + s15(0.8249) + b'test' + bytes(44)
    assert len(header) == 128
    table = struct.pack('>I', len(tags))
    body = b''
    start = 132 + 12 * len(tags)
    for t in tags:
        sig, data = t[0], t[1]
        offset = start + len(body)
        size = len(data)
        if len(t) > 2 and t[2] is not None:
            offset = t[2]
        if len(t) > 3 and t[3] is not None:
            size = t[3]
        table += sig + struct.pack('>II', offset, size)
        body += data + bytes((-len(data)) % 4)
    data = bytearray(header + table + body)
    data[0:4] = struct.pack('>I', len(data))
    return data


def base_tags():
    return [(b'desc', desc('Malformed test')), (b'wtpt', xyz(0.9642, 1.0, 0.8249)), (b'kTRC', curv([0x0233]))]


def lut16(i, o, g, n, m, grid_values=None, extra=b''):
    d = b'mft2' + bytes(4) + bytes([i, o, g, 0])
    d += s15(1) + s15(0) + s15(0) + s15(0) + s15(1) + s15(0) + s15(0) + s15(0) + s15(1)
    d += struct.pack('>HH', n, m)
    return d + extra


def with_size(data, size):
    data[0:4] = struct.pack('>I', size)
    return data


cases = {}
valid = profile(base_tags())
cases['valid-gray.icc'] = valid
cases['truncated-header.icc'] = valid[:100]
cases['bad-magic.icc'] = profile(base_tags(), magic=b'ascp')
cases['size-field-100.icc'] = with_size(profile(base_tags()), 100)
cases['size-beyond-data.icc'] = valid[:len(valid) - 40]
t = profile(base_tags())
cases['truncated-tag-table.icc'] = with_size(bytearray(t[:140]), 140)
t = profile(base_tags())
t[128:132] = struct.pack('>I', 0x7FFFFFFF)
cases['huge-tag-count.icc'] = t
cases['zero-tag-count.icc'] = profile([])
cases['tag-offset-in-header.icc'] = profile([(b'desc', desc('x'), 64)] + base_tags()[1:])
cases['tag-offset-in-directory.icc'] = profile(base_tags()[:2] + [(b'kTRC', curv([0x0233]), 140)])
cases['tag-beyond-end.icc'] = profile(base_tags()[:2] + [(b'kTRC', curv([0x0233]), None, 4096)])
cases['tag-size-zero.icc'] = profile(base_tags()[:2] + [(b'kTRC', curv([0x0233]), None, 0)])
cases['raw-tag-size-4gib.icc'] = profile(base_tags() + [(b'zzzz', b'zzzz' + bytes(12), None, 0xFFFFFFF0)])
cases['curve-count-huge.icc'] = profile(base_tags()[:2] + [(b'kTRC', b'curv' + bytes(4) + struct.pack('>I', 0xFFFFFFFF))])
cases['curve-count-beyond-tag.icc'] = profile(base_tags()[:2] + [(b'kTRC', b'curv' + bytes(4) + struct.pack('>I', 5000) + bytes(20))])
cases['desc-count-beyond-size.icc'] = profile([(b'desc', b'desc' + bytes(4) + struct.pack('>I', 0x7FFFFFFF) + b'abc')] + base_tags()[1:])
cases['wtpt-wrong-type.icc'] = profile(base_tags()[:1] + [(b'wtpt', b'sf32' + bytes(4) + s15(1) * 3)] + base_tags()[2:])
lab = dict(space=b'Lab ', pcs=b'Lab ')
cases['lut16-255-channels.icc'] = profile(base_tags() + [(b'A2B0', lut16(255, 255, 2, 2, 2, extra=bytes(64)))], **lab)
cases['lut16-huge-grid.icc'] = profile(base_tags() + [(b'A2B0', lut16(8, 15, 255, 2, 2, extra=bytes(64)))], **lab)
cases['lut16-one-point-grid.icc'] = profile(base_tags() + [(b'A2B0', lut16(3, 3, 1, 2, 2, extra=bytes(64)))], **lab)
cases['lut16-grid-beyond-tag.icc'] = profile(base_tags() + [(b'A2B0', lut16(3, 3, 17, 2, 2, extra=bytes(64)))], **lab)


def mab(clut):
    return b'mAB ' + bytes(4) + bytes([3, 3, 0, 0]) + struct.pack('>5I', 0, 0, 0, 32, 0) + clut


cases['clut-zero-size-grid.icc'] = profile(base_tags() + [(b'A2B0', mab(bytes(16) + bytes([2, 0, 0, 0])))], version=0x04200000, **lab)
cases['clut-grid-points-differ.icc'] = profile(base_tags() + [(b'A2B0', mab(bytes([2, 3, 2]) + bytes(13) + bytes([2, 0, 0, 0]) + bytes(2 * 36)))], version=0x04200000, **lab)
cases['clut-offset-out-of-range.icc'] = profile(base_tags() + [(b'A2B0', b'mAB ' + bytes(4) + bytes([3, 3, 0, 0]) + struct.pack('>5I', 0, 0, 0, 0x10000000, 0))], version=0x04200000, **lab)

for name, data in cases.items():
    with open(os.path.join(HERE, name), 'wb') as f:
        f.write(bytes(data))
print('\n'.join(sorted(cases)))
