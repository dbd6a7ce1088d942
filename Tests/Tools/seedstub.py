#!/usr/bin/env python3
"""A web seed that misbehaves on purpose, for tests on 127.0.0.1.

Serves the files below --root with byte ranges as rangeserver.py does, but
a path matching a rule (shell pattern, fnmatch) gets the rule's answer:
  --status PATTERN:CODE       CODE with "Retry-After: 0" and an empty body
  --whole PATTERN             200 with the whole file, whatever Range says
  --redirect PATTERN:URL      302 to URL with the requested path appended
Every request is appended to --log as "METHOD PATH RANGE". Prints the port
on the first line, then serves until killed.
"""
import argparse
import fnmatch
import os
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rangeserver  # noqa: E402


class Handler(rangeserver.Handler):
    def rule(self, rules, path):
        for pattern, value in rules:
            if fnmatch.fnmatchcase(path, pattern):
                return value
        return None

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        with self.server.log_lock, open(self.server.request_log, "a") as out:
            out.write("%s %s %s\n" % (self.command, path, self.headers.get("Range", "-")))
        code = self.rule(self.server.statuses, path)
        if code:
            return self.answer(int(code), b"", [("Retry-After", "0")])
        target = self.rule(self.server.redirects, path)
        if target:
            return self.answer(302, b"", [("Location", target + path)])
        if self.rule(self.server.wholes, path):
            local = self.local_path(path)
            with open(local, "rb") as f:
                return self.answer(200, f.read())
        super().do_GET()


def pairs(values):
    return [tuple(v.split(":", 1)) for v in values]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--host", default="127.0.0.1", help="a loopback address to listen on")
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--status", action="append", default=[])
    parser.add_argument("--whole", action="append", default=[])
    parser.add_argument("--redirect", action="append", default=[])
    args = parser.parse_args()
    if not args.host.startswith("127."):
        parser.error("--host must be a loopback address")
    server = rangeserver.Server((args.host, args.port), Handler)
    server.root = os.path.realpath(args.root)
    server.faults = rangeserver.Faults(argparse.Namespace(not_found=[], not_modified=[], short=[], delay=[]))
    server.log_path = None
    server.log_lock = threading.Lock()
    server.request_log = args.log
    server.statuses = pairs(args.status)
    server.redirects = pairs(args.redirect)
    server.wholes = [(w, True) for w in args.whole]
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
