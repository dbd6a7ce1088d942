#!/usr/bin/env python3
"""The archive install's equal-work peer: what the installer does to fill
an archive target, done the plain way on zlib.

  peer.py run PACKED_TGZ STORED_TAR OUT
      reads every file from the two sources (the compressible part from a
      gzip'd tar, so it is inflated; the rest from a plain tar), deflates
      each compressible file again at zlib's default level (the installer's
      level), takes each file's MD5, writes all into the one file OUT (per
      file: a header line "name size md5 deflated-length", then the bytes)
      and syncs OUT and its folder before it ends.
  peer.py check OUT TREE...
      outside the timing: every file of the TREEs (names relative to its
      tree) is in OUT once, with its MD5, and inflates (or reads) back to
      its bytes.
"""
import hashlib
import os
import sys
import tarfile
import zlib

CHUNK = 1 << 20


def members(archive):
    for member in archive:
        if member.isfile():
            yield member, archive.extractfile(member)


def copy(source, out, name, size, deflate):
    digest = hashlib.md5()
    encoder = zlib.compressobj(zlib.Z_DEFAULT_COMPRESSION) if deflate else None
    pieces = []
    while True:
        chunk = source.read(CHUNK)
        if not chunk:
            break
        digest.update(chunk)
        pieces.append(encoder.compress(chunk) if encoder else chunk)
    if encoder:
        pieces.append(encoder.flush())
    body = b"".join(pieces)
    out.write(b"%s %d %s %d\n" % (name.encode(), size, digest.hexdigest().encode(), len(body) if deflate else -1))
    out.write(body)


def run(packed, stored, path):
    with open(path, "wb") as out:
        for source, deflate in ((packed, True), (stored, False)):
            with tarfile.open(source, "r:*") as archive:
                for member, data in members(archive):
                    copy(data, out, member.name, member.size, deflate)
        out.flush()
        os.fsync(out.fileno())
    folder = os.open(os.path.dirname(os.path.abspath(path)), os.O_RDONLY)
    os.fsync(folder)
    os.close(folder)


def check(path, trees):
    seen = {}
    with open(path, "rb") as f:
        while True:
            header = f.readline()
            if not header:
                break
            name, size, md5, length = header.split()
            size, length = int(size), int(length)
            body = zlib.decompress(f.read(length)) if length >= 0 else f.read(size)
            name = os.path.normpath(name.decode())
            if len(body) != size or hashlib.md5(body).hexdigest() != md5.decode() or name in seen:
                sys.exit("the peer's entry %s is wrong" % name)
            seen[name] = md5.decode()
    for tree in trees:
        for root, _, files in os.walk(tree):
            for leaf in files:
                full = os.path.join(root, leaf)
                relative = os.path.relpath(full, tree)
                with open(full, "rb") as f:
                    if seen.pop(relative, None) != hashlib.md5(f.read()).hexdigest():
                        sys.exit("the peer's output lacks or garbles %s" % relative)
    if seen:
        sys.exit("the peer's output has files the tree lacks: %s" % sorted(seen)[:5])


def main():
    if sys.argv[1] == "run":
        run(*sys.argv[2:5])
    elif sys.argv[1] == "check":
        check(sys.argv[2], sys.argv[3:])
    else:
        sys.exit("usage: peer.py run PACKED_TGZ STORED_TAR OUT | check OUT TREE")


main()
