"""Command line of the reference tool."""

import argparse
import sys

from .names import name_hash, jenkins_name_hash
from .scramble import scramble, descramble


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


def build_parser():
    p = argparse.ArgumentParser(prog="kvrref", description="Reference reader/writer of KVR archives.")
    sub = p.add_subparsers(dest="command", required=True)
    sub.add_parser("hashes", help="name hashes of stdin's names, one per line")
    for name in ("scramble", "descramble"):
        s = sub.add_parser(name, help="%s hex bytes from stdin with KEYHEX" % name)
        s.add_argument("key", metavar="KEYHEX")
    return p


COMMANDS = {
    "hashes": _cmd_hashes,
    "scramble": _cmd_scramble,
    "descramble": _cmd_scramble,
}


def main(argv=None):
    args = build_parser().parse_args(argv)
    return COMMANDS[args.command](args)
