#!/usr/bin/env python3
"""A static HTTP file server with byte-range support, for tests on 127.0.0.1.

Serves the files below --root (GET and HEAD). A "Range: bytes=a-b" header
("a-", "-n" too; one range) gets 206 with Content-Range, an unsatisfiable
one 416. Prints the chosen port on the first line of standard output, then
serves until killed.

Fault injection, each flag taking a shell pattern (fnmatch) of request paths
and repeatable:
  --not-found PATTERN       answer 404
  --not-modified PATTERN    answer 304 without a body
  --short PATTERN[:N]       send N bytes fewer than asked (default 1), with a matching length
  --delay PATTERN:MS        wait MS milliseconds before answering
  --log FILE                append one line per request: METHOD PATH RANGE STATUS COOKIE
                            ("-" for a missing Range or Cookie header)
  --tls CERT KEY            serve https with this certificate chain and key (PEM)

Example:
  rangeserver.py --port 0 --root data --not-found '/missing/*' --log requests.log
"""
import argparse
import fnmatch
import http.server
import os
import re
import ssl
import sys
import threading
import time
import urllib.parse

RANGE = re.compile(r"^bytes=(\d*)-(\d*)$")
MAX_DELAY_MS = 120000


def pattern_value(text, default):
    pattern, sep, value = text.rpartition(":")
    if not sep or not value.isdigit():
        return text, default
    return pattern, int(value)


class Faults:
    def __init__(self, args):
        self.not_found = args.not_found
        self.not_modified = args.not_modified
        self.short = [pattern_value(s, 1) for s in args.short]
        self.delay = [pattern_value(s, 0) for s in args.delay]

    @staticmethod
    def match(patterns, path):
        return any(fnmatch.fnmatchcase(path, p) for p in patterns)

    @staticmethod
    def value(pairs, path):
        for pattern, value in pairs:
            if fnmatch.fnmatchcase(path, pattern):
                return value
        return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "rangeserver"

    def log_message(self, *args):
        pass

    def record(self, status):
        log = self.server.log_path
        if not log:
            return
        line = "%s %s %s %d %s\n" % (self.command, self.path, self.headers.get("Range", "-"), status,
                                    self.headers.get("Cookie", "-"))
        with self.server.log_lock, open(log, "a") as out:
            out.write(line)

    def local_path(self, path):
        root = self.server.root
        relative = os.path.normpath(urllib.parse.unquote(path).lstrip("/"))
        full = os.path.realpath(os.path.join(root, relative))
        if full != root and not full.startswith(root + os.sep):
            return None
        return full if os.path.isfile(full) else None

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if status != 304:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        # Logged before the body goes out: a client that has its answer finds the line.
        self.record(status)
        if self.command != "HEAD" and status != 304:
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        faults = self.server.faults
        delay = faults.value(faults.delay, path)
        if delay:
            time.sleep(min(delay, MAX_DELAY_MS) / 1000.0)
        if faults.match(faults.not_modified, path):
            return self.answer(304)
        local = None if faults.match(faults.not_found, path) else self.local_path(path)
        if local is None:
            return self.answer(404, b"not found")
        with open(local, "rb") as f:
            data = f.read()
        status, headers, body = 200, [("Accept-Ranges", "bytes")], data
        wanted = self.headers.get("Range")
        if wanted:
            m = RANGE.match(wanted.strip())
            first, last = self.parse_range(m, len(data)) if m else (None, None)
            if first is None:
                return self.answer(416, b"", [("Content-Range", "bytes */%d" % len(data))])
            status, body = 206, data[first:last + 1]
            headers.append(("Content-Range", "bytes %d-%d/%d" % (first, last, len(data))))
        cut = faults.value(faults.short, path)
        if cut:
            return self.answer(status, body[:max(0, len(body) - cut)], headers)
        self.answer(status, body, headers)

    @staticmethod
    def parse_range(m, size):
        a, b = m.group(1), m.group(2)
        if a == "" and b == "":
            return None, None
        if a == "":
            n = int(b)
            first, last = max(0, size - n), size - 1
        else:
            first = int(a)
            last = min(int(b), size - 1) if b else size - 1
        if first >= size or first > last:
            return None, None
        return first, last


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64

    tls = None

    def finish_request(self, request, client_address):
        # The handshake runs on the request's own thread.
        if self.tls:
            request = self.tls.wrap_socket(request, server_side=True)
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        # A client that gave up (a time-out, a cut range, a refused
        # certificate) is no fault here.
        if isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError, ssl.SSLError)):
            return
        super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1; 0 picks one")
    parser.add_argument("--root", required=True, help="folder whose files are served")
    parser.add_argument("--not-found", action="append", default=[], metavar="PATTERN")
    parser.add_argument("--not-modified", action="append", default=[], metavar="PATTERN")
    parser.add_argument("--short", action="append", default=[], metavar="PATTERN[:N]")
    parser.add_argument("--delay", action="append", default=[], metavar="PATTERN:MS")
    parser.add_argument("--log", default=None, metavar="FILE")
    parser.add_argument("--tls", nargs=2, default=None, metavar=("CERT", "KEY"))
    args = parser.parse_args()

    server = Server(("127.0.0.1", args.port), Handler)
    server.root = os.path.realpath(args.root)
    server.faults = Faults(args)
    server.log_path = args.log
    server.log_lock = threading.Lock()
    if args.tls:
        server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.tls.load_cert_chain(*args.tls)
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
