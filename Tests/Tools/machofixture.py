#!/usr/bin/env python3
"""Writes small Mach-O files holding one named section, for the section
reader's tests.

  machofixture.py OUT thin BITS ORDER SEGMENT SECTION CONTENT_HEX
  machofixture.py OUT fat CPU:BITS:ORDER:CONTENT_HEX ...

BITS is 32 or 64, ORDER is le or be. Each file carries a leading segment
"__PAGEZERO" without sections and then the wanted segment with a decoy
section "__text" before the wanted one. In a fat file every slice holds
"__TEXT"/"TARNWELLCOMPONENT" with its own content.
"""
import struct
import sys

CPU_TYPES = {"x86": 7, "x86_64": 0x01000007, "ppc": 18}


def name16(text):
    return text.encode()[:16].ljust(16, b"\0")


def slice_bytes(bits, order, segment, section, content, cpu=None):
    e = "<" if order == "le" else ">"
    wide = bits == 64
    header_size = 32 if wide else 28
    seg_size, sect_size = (72, 80) if wide else (56, 68)
    pagezero = seg_size
    text_cmd = seg_size + 2 * sect_size
    cmds_size = pagezero + text_cmd
    data_at = header_size + cmds_size
    decoy = b"decoy\0"
    wanted_at = data_at + len(decoy)

    total = wanted_at + len(content)

    def segment_cmd(name, nsects):
        # The segment covers the whole slice, so its sections lie inside it.
        size = total if nsects else 0
        vmaddr = 0x1000 if nsects else 0
        if wide:
            return struct.pack(e + "II16sQQQQiiII", 0x19, seg_size + nsects * sect_size,
                               name16(name), vmaddr, 0x1000 + size, 0, size, 7, 5, nsects, 0)
        return struct.pack(e + "II16sIIIIiiII", 1, seg_size + nsects * sect_size,
                           name16(name), vmaddr, 0x1000 + size, 0, size, 7, 5, nsects, 0)

    def section_hdr(sect, seg, size, offset):
        if wide:
            return struct.pack(e + "16s16sQQIIIIIIII", name16(sect), name16(seg), 0x1000 + offset, size,
                               offset, 0, 0, 0, 0, 0, 0, 0)
        return struct.pack(e + "16s16sIIIIIIIII", name16(sect), name16(seg), 0x1000 + offset, size,
                           offset, 0, 0, 0, 0, 0, 0)

    magic = 0xFEEDFACF if wide else 0xFEEDFACE
    if cpu is None:
        cpu = 0x01000007 if wide else 7
    header = struct.pack(e + "IiiIIII", magic, cpu, 3, 2, 2, cmds_size, 0)
    if wide:
        header += struct.pack(e + "I", 0)
    body = segment_cmd("__PAGEZERO", 0)
    body += segment_cmd(segment, 2)
    body += section_hdr("__text", segment, len(decoy), data_at)
    body += section_hdr(section, segment, len(content), wanted_at)
    return header + body + decoy + content


def fat_bytes(specs):
    slices = []
    for spec in specs:
        cpu, bits, order, content = spec.split(":")
        slices.append((CPU_TYPES[cpu], slice_bytes(int(bits), order, "__TEXT", "TARNWELLCOMPONENT",
                                                   bytes.fromhex(content), CPU_TYPES[cpu])))
    out = struct.pack(">II", 0xCAFEBABE, len(slices))
    offset = 8 + 20 * len(slices)
    placed = []
    for cpu, data in slices:
        offset = (offset + 4095) & ~4095
        out += struct.pack(">iiIII", cpu, 3, offset, len(data), 12)
        placed.append((offset, data))
        offset += len(data)
    for offset, data in placed:
        out = out.ljust(offset, b"\0") + data
    return out


def main(argv):
    out, kind = argv[1], argv[2]
    if kind == "thin":
        bits, order, segment, section, content = argv[3:8]
        data = slice_bytes(int(bits), order, segment, section, bytes.fromhex(content))
    else:
        data = fat_bytes(argv[3:])
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv)
