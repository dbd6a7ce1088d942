"""HTTP server for the URL download tests, on 127.0.0.1 only.

Prints its port on the first line of standard output, then serves until
killed. Paths:
  /bytes[?range=1]     200000 fixed bytes; with range=1 a Range header is honoured
  /echo...             the method, request headers and body as text (206 with a Range)
  /status/N            status N with a short body (none for 304)
  /silent              reads the request and never answers
  /slow?ms=N&body=T    answers T after N milliseconds
  /hold?key=K&body=T   answers T once /release?key=K came (at most 60 s)
  /release?key=K       lets the held answers for K go
  /redirect?to=URL     302 to URL
  /loop                302 to itself, for ever
  /setcookie?v=V       sets the cookie session=V
  /hits?path=P         how many requests for path P arrived
  /sent?path=P         how many answers for path P were sent completely
"""
import collections
import http.server
import os
import sys
import threading
import time
import urllib.parse

BYTES = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(200000))
hits = collections.Counter()
sent = collections.Counter()
lock = threading.Lock()
releases = collections.defaultdict(threading.Event)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if status != 304:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)
            self.wfile.flush()

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        with lock:
            hits[url.path] += 1
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length else b""
        if url.path == "/bytes":
            self.serve_bytes("range" in query)
        elif url.path.startswith("/echo"):
            text = "%s %s\n%s\n" % (self.command, self.path, str(self.headers))
            self.reply(206 if "Range" in self.headers else 200, text.encode() + body)
        elif url.path.startswith("/status/"):
            self.reply(int(url.path[8:]), b"status body")
        elif url.path == "/silent":
            time.sleep(30)
        elif url.path == "/slow":
            time.sleep(int(query["ms"][0]) / 1000.0)
            self.reply(200, query.get("body", ["slow"])[0].encode())
        elif url.path == "/hold":
            with lock:
                release = releases[query["key"][0]]
            release.wait(60)
            self.reply(200, query.get("body", ["held"])[0].encode())
        elif url.path == "/release":
            with lock:
                releases[query["key"][0]].set()
            self.reply(200, b"released")
        elif url.path == "/setcookie":
            self.reply(200, b"set", [("Set-Cookie", "session=%s; Path=/" % query["v"][0])])
        elif url.path == "/loop":
            self.reply(302, b"again", [("Location", "/loop")])
        elif url.path == "/redirect":
            self.reply(302, b"moved", [("Location", query["to"][0])])
        elif url.path in ("/hits", "/sent"):
            counter = hits if url.path == "/hits" else sent
            with lock:
                self.reply(200, str(counter[query["path"][0]]).encode())
            return
        else:
            self.reply(404, b"no such path")
        with lock:
            sent[url.path] += 1

    def serve_bytes(self, honour_range):
        spec = self.headers.get("Range")
        if honour_range and spec and spec.startswith("bytes="):
            first, last = (int(v) for v in spec[6:].split("-"))
            part = BYTES[first:last + 1]
            self.reply(206, part, [("Content-Range", "bytes %d-%d/%d" % (first, last, len(BYTES)))])
        else:
            self.reply(200, BYTES, [("Last-Modified", "Sat, 01 Jan 2000 00:00:00 GMT")])

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = handle_any


def exit_with_parent(parent):
    # A test that crashed cannot stop its server; end with it.
    while os.getppid() == parent:
        time.sleep(0.2)
    os._exit(0)


def main():
    threading.Thread(target=exit_with_parent, args=(os.getppid(),), daemon=True).start()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
