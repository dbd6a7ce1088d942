"""Command line of the reference tool."""

import argparse
import hashlib
import sys

from . import layout as L
from .compression import STAGES
from .names import name_hash, jenkins_name_hash
from .reader import Archive, ArchiveError
from .scramble import scramble, descramble
from .writer import FileSpec, ArchiveOptions, create_archive, CreateError

METHOD_NAMES = {"zlib": 2, "dcl": 8, "bzip2": 16, "lzma": 18, "sparse": 32,
                "sparse-zlib": 34, "sparse-bzip2": 48}
ATTR_NAMES = {"crc": L.ATTR_CRC, "time": L.ATTR_TIME, "md5": L.ATTR_MD5}

FILE_HELP = """\
FILE is LOCAL[=NAME][::OPTS]: the local file LOCAL stored as NAME ('/' is
stored as '\\'; NAME defaults to LOCAL). OPTS is a comma-separated list that
overrides the defaults for this file:
  a method: plain (no compression flag, no sectors), stored (sectors, none
            compressed), implode (the implode file format: flag 0x100, no
            method byte), zlib, dcl (method byte 8: imploded), bzip2, lzma,
            sparse, sparse-zlib, sparse-bzip2, a method byte in decimal, or
            several joined with '+' (the smallest result wins per sector,
            e.g. zlib+bzip2)
  scramble  scramble the sectors with the file key
  patch=RESULT  LOCAL is a patch: stored behind its 28-byte patch
            information with the patch flag; the entry's size, CRC and MD5
            are those of the local file RESULT it rebuilds
  adjusted  scramble with the key adjusted by the file's position and size
  checksums / nochecksums   sector checksums (default on; files of one
            sector never get them)
  single    store the file as one single unit
  time=N    file time (a 64-bit number) recorded in the attributes
"""


def _cmd_hashes(args):
    out = sys.stdout
    lines = sys.stdin.buffer.read().split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    for raw in lines:
        hs = " ".join("%08x" % name_hash(raw, kind) for kind in range(4))
        out.write("%s %016x\n" % (hs, jenkins_name_hash(raw)))
    return 0


def _read_hex_stdin():
    text = "".join(sys.stdin.read().split())
    return bytes.fromhex(text)


def _cmd_scramble(args):
    fn = scramble if args.command == "scramble" else descramble
    sys.stdout.write(fn(_read_hex_stdin(), int(args.key, 16)).hex() + "\n")
    return 0


def parse_methods(text):
    if text == "plain":
        return None
    if text == "stored":
        return []
    out = []
    for part in text.split("+"):
        code = METHOD_NAMES.get(part)
        if code is None and part.isdigit():
            code = int(part)
        if code is None or code not in STAGES:
            raise CreateError("unknown compression method %r" % part)
        out.append((code, 0))
    return out


def parse_file_arg(arg, args):
    spec, _, opts = arg.partition("::")
    local, eq, name = spec.partition("=")
    with open(local, "rb") as f:
        data = f.read()
    implode_format = args.method == "implode"
    fs = FileSpec(name if eq else local, data,
                  [] if implode_format else parse_methods(args.method), implode_format,
                  args.scramble, args.adjusted_key, not args.no_checksums, args.single_unit)
    for opt in filter(None, opts.split(",")):
        if opt == "scramble":
            fs.scramble = True
        elif opt == "adjusted":
            fs.adjusted = True
        elif opt in ("checksums", "nochecksums"):
            fs.checksums = opt == "checksums"
        elif opt == "single":
            fs.single_unit = True
        elif opt.startswith("time="):
            fs.file_time = int(opt[5:], 0)
        elif opt.startswith("patch="):
            with open(opt[6:], "rb") as r:
                fs.patch_result = r.read()
        elif opt == "implode":
            fs.methods, fs.implode_format = [], True
        else:
            fs.methods, fs.implode_format = parse_methods(opt), False
    return fs


def parse_attributes(text):
    if text == "none":
        return 0
    mask = 0
    for part in text.split(","):
        if part not in ATTR_NAMES:
            raise CreateError("unknown attribute %r" % part)
        mask |= ATTR_NAMES[part]
    return mask


def _cmd_create(args):
    files = [parse_file_arg(a, args) for a in args.files]
    files += [FileSpec(n, delete_marker=True) for n in args.delete_marker]
    ud = None
    if args.user_data is not None:
        with open(args.user_data, "rb") as f:
            ud = f.read()
    opts = ArchiveOptions(version=args.version, sector_shift=args.sector_shift,
                          raw_chunk=args.raw_chunk, het_bet=args.het_bet,
                          compress_tables=args.compress_tables, listfile=not args.no_listfile,
                          attributes=parse_attributes(args.attributes), user_data=ud,
                          junk=args.junk, high_block=args.high_block)
    create_archive(args.archive, files, opts, append=args.append)
    return 0


def _open(args):
    return Archive.open(args.archive, take_last=args.last, use_het=args.het)


def _cmd_ls(args):
    a = _open(args)
    for name in a.listfile or []:
        idx = a.find_block(name)
        if idx < 0:
            continue
        e = a.entry(idx)
        marker = e.flags & L.FLAG_DELETE_MARKER
        if args.long:
            print("%5d %08x %10d %10d %12d %s%s" % (idx, e.flags, e.file_size, e.stored_size,
                                                    e.offset, name, " (deleted)" if marker else ""))
        elif e.exists and not marker:
            print(name)
    return 0


def _cmd_info(args):
    a = _open(args)
    h = a.header
    user = a.user_area or (0, 0)
    rows = [("archive_position", a.pos), ("version", h.stored_version),
            ("header_size", h.header_size), ("sector_size", h.sector_size),
            ("archive_size", h.archive_size), ("raw_chunk", h.raw_chunk),
            ("hash_position", h.hash_pos), ("hash_stored_size", h.hash_size),
            ("hash_count", h.hash_count), ("block_position", h.block_pos),
            ("block_stored_size", h.block_size), ("block_count", h.block_count),
            ("hiblock_position", h.hiblock_pos), ("het_position", h.het_pos),
            ("het_stored_size", h.het_size), ("bet_position", h.bet_pos),
            ("bet_stored_size", h.bet_size), ("user_data_position", user[0]),
            ("user_data_size", user[1])]
    for k, v in rows:
        print("%s=%d" % (k, v))
    return 0


def _cmd_cat(args):
    data = _open(args).read(args.name.replace("/", "\\"))
    sys.stdout.buffer.write(data)
    return 0


def _cmd_md5(args):
    a = _open(args)
    for name in a.names():
        print("%s  %s" % (hashlib.md5(a.read(name)).hexdigest(), name))
    return 0


def _verify_one(path, args):
    try:
        return Archive.open(path, take_last=args.last, use_het=args.het).verify()
    except (ArchiveError, L.FormatError, OSError) as e:
        return [str(e)]


def _cmd_verify(args):
    # Several archives: each failure line starts with its archive's path.
    failed = False
    for path in args.archives:
        problems = _verify_one(path, args)
        failed = failed or bool(problems)
        prefix = path + ": " if len(args.archives) > 1 else ""
        for p in problems:
            print(prefix + p)
    if not failed:
        print("ok")
    return 1 if failed else 0


def _archive_parser(sub, name, help):
    p = sub.add_parser(name, help=help)
    p.add_argument("archive", metavar="ARCHIVE")
    p.add_argument("--last", action="store_true", help="the last archive of the file")
    p.add_argument("--het", action="store_true", help="look names up in the HET/BET tables")
    return p


def _create_parser(sub):
    p = sub.add_parser("create", help="write an archive", description="Write an archive.",
                       epilog=FILE_HELP, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("archive", metavar="ARCHIVE")
    p.add_argument("files", metavar="FILE", nargs="*")
    p.add_argument("--version", type=int, default=1, choices=(0, 1, 2, 3),
                   help="header version: 0 (32 bytes), 1 (44), 2 (68), 3 (208); default 1")
    p.add_argument("--sector-shift", type=int, default=3,
                   help="sector size = 512 << shift (default 3: 4096)")
    p.add_argument("--raw-chunk", type=int, default=0,
                   help="raw chunk size with chunk MD5s (e.g. 16384; makes version 3)")
    p.add_argument("--het-bet", dest="het_bet", action="store_true", default=None,
                   help="write HET/BET tables (default with version 3)")
    p.add_argument("--no-het-bet", dest="het_bet", action="store_false")
    p.add_argument("--compress-tables", action="store_true", help="deflate the tables")
    p.add_argument("--method", default="zlib", help="default method of files (default zlib)")
    p.add_argument("--scramble", action="store_true", help="scramble every file")
    p.add_argument("--adjusted-key", action="store_true",
                   help="scramble every file with the position-adjusted key")
    p.add_argument("--no-checksums", action="store_true", help="no sector checksums")
    p.add_argument("--single-unit", action="store_true", help="store every file as one unit")
    p.add_argument("--delete-marker", action="append", default=[], metavar="NAME",
                   help="add a deletion marker for NAME (repeatable)")
    p.add_argument("--user-data", metavar="FILE", help="user data placed before the header")
    p.add_argument("--junk", type=int, default=0, metavar="N",
                   help="N bytes of other data before the archive (a multiple of 512 to be found)")
    p.add_argument("--append", action="store_true",
                   help="add the archive behind those already in ARCHIVE")
    p.add_argument("--no-listfile", action="store_true", help="write no (listfile)")
    p.add_argument("--attributes", default="crc,md5",
                   help="what (attributes) records: crc,time,md5 or none (default crc,md5)")
    p.add_argument("--high-block", action="store_true",
                   help="write a high-block table even when no offset needs one")


def build_parser():
    p = argparse.ArgumentParser(prog="kvrref", description="Reference reader/writer of KVR archives.")
    sub = p.add_subparsers(dest="command", required=True)
    sub.add_parser("hashes", help="name hashes of stdin's names, one per line")
    for name in ("scramble", "descramble"):
        s = sub.add_parser(name, help="%s hex bytes from stdin with KEYHEX" % name)
        s.add_argument("key", metavar="KEYHEX")
    _create_parser(sub)
    ls = _archive_parser(sub, "ls", "list the files of an archive")
    ls.add_argument("-l", "--long", action="store_true",
                    help="index, flags, size, stored size, offset; deletion markers too")
    cat = _archive_parser(sub, "cat", "write a file's bytes to stdout")
    cat.add_argument("name", metavar="NAME")
    _archive_parser(sub, "md5", "MD5 of every listed file")
    _archive_parser(sub, "info", "header fields as name=value lines (positions archive-relative)")
    v = sub.add_parser("verify", help="check header, tables, sectors, digests and attributes")
    v.add_argument("archives", metavar="ARCHIVE", nargs="+")
    v.add_argument("--last", action="store_true", help="the last archive of the file")
    v.add_argument("--het", action="store_true", help="look names up in the HET/BET tables")
    return p


COMMANDS = {
    "hashes": _cmd_hashes,
    "scramble": _cmd_scramble,
    "descramble": _cmd_scramble,
    "create": _cmd_create,
    "ls": _cmd_ls,
    "cat": _cmd_cat,
    "md5": _cmd_md5,
    "info": _cmd_info,
    "verify": _cmd_verify,
}


def main(argv=None):
    # Names that are no valid UTF-8 pass through as they were.
    sys.stdout.reconfigure(errors="surrogateescape")
    parser = build_parser()
    args, extra = parser.parse_known_args(argv)
    # Files of create may stand between its options.
    if extra and (args.command != "create" or any(x.startswith("-") for x in extra)):
        parser.error("unrecognized arguments: %s" % " ".join(extra))
    if extra:
        args.files += extra
    try:
        return COMMANDS[args.command](args)
    except (ArchiveError, CreateError, L.FormatError, OSError, ValueError) as e:
        sys.stderr.write("kvrref %s: %s\n" % (args.command, e))
        return 1
    except KeyError as e:
        sys.stderr.write("kvrref %s: no file %s\n" % (args.command, e))
        return 1
