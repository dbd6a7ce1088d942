#!/usr/bin/env python3
"""Converts deltas between Debian's bsdiff form and the archive form.

Debian's bsdiff/bspatch write "BSDIFF40" with three bzip2-compressed blocks
and 64-bit sign-and-magnitude numbers (sign bit 63). The archive form keeps
the blocks raw, stores control triples as 32-bit sign-and-magnitude words
(sign bit 31) and uses only the low four bytes of each 8-byte header field.

    bsdiff_convert.py to-archive IN OUT    Debian delta -> archive delta
    bsdiff_convert.py to-debian IN OUT     archive delta -> Debian delta
"""
import bz2
import struct
import sys

MAGIC = b"BSDIFF40"


def read_sm(data, offset, width):
    raw = int.from_bytes(data[offset:offset + width], "little")
    sign = 1 << (8 * width - 1)
    return -(raw & (sign - 1)) if raw & sign else raw


def write_sm(value, width):
    sign = 1 << (8 * width - 1)
    if abs(value) >= sign:
        raise ValueError("number %d does not fit %d bytes" % (value, width))
    return (abs(value) | (sign if value < 0 else 0)).to_bytes(width, "little")


def header_field(value):
    return write_sm(value, 4) + b"\0\0\0\0"


def split(data, control_len, diff_len):
    control = data[32:32 + control_len]
    diff = data[32 + control_len:32 + control_len + diff_len]
    extra = data[32 + control_len + diff_len:]
    return control, diff, extra


def convert_control(control, source_width, target_width):
    step = 3 * source_width
    if len(control) % step:
        raise ValueError("control block of %d bytes holds no whole triples" % len(control))
    out = bytearray()
    for at in range(0, len(control), source_width):
        out += write_sm(read_sm(control, at, source_width), target_width)
    return bytes(out)


def to_archive(data):
    if data[:8] != MAGIC:
        raise ValueError("not a bsdiff delta")
    control, diff, extra = split(data, read_sm(data, 8, 8), read_sm(data, 16, 8))
    control = convert_control(bz2.decompress(control), 8, 4)
    diff = bz2.decompress(diff)
    extra = bz2.decompress(extra)
    header = MAGIC + header_field(len(control)) + header_field(len(diff)) + header_field(read_sm(data, 24, 8))
    return header + control + diff + extra


def to_debian(data):
    if data[:8] != MAGIC:
        raise ValueError("not an archive delta")
    control, diff, extra = split(data, read_sm(data, 8, 4), read_sm(data, 16, 4))
    control = bz2.compress(convert_control(control, 4, 8))
    diff = bz2.compress(diff)
    extra = bz2.compress(extra)
    header = MAGIC + write_sm(len(control), 8) + write_sm(len(diff), 8) + write_sm(read_sm(data, 24, 4), 8)
    return header + control + diff + extra


def main(argv):
    if len(argv) != 4 or argv[1] not in ("to-archive", "to-debian"):
        sys.stderr.write(__doc__)
        return 2
    with open(argv[2], "rb") as f:
        data = f.read()
    out = to_archive(data) if argv[1] == "to-archive" else to_debian(data)
    with open(argv[3], "wb") as f:
        f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
