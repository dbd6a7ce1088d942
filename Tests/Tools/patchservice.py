#!/usr/bin/env python3
"""A stand-in for the patch service on 127.0.0.1, for the version tests.

  patchservice.py REPLIES_FILE LOG_DIR [DOCUMENTS_FILE]

REPLIES_FILE holds a JSON list of replies, one per request in order (the
last one repeats): {"status": 200, "body": "...", "close": false}. With
"close" true the connection is dropped without an answer. Each request is
kept in LOG_DIR as <n>.body (the raw body) and <n>.head (method, path and
content type, one per line). DOCUMENTS_FILE, a JSON object, maps the paths
a GET may ask for to replies of the same form (an unknown path gets 404).
"@BASE@" in a body reads as this server's own "http://127.0.0.1:<port>".
The first line on standard output is the port.
"""
import http.server
import json
import os
import sys
import threading

REPLIES = json.load(open(sys.argv[1]))
LOG_DIR = sys.argv[2]
DOCUMENTS = json.load(open(sys.argv[3])) if len(sys.argv) > 3 else {}
LOCK = threading.Lock()
COUNT = [0]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, reply):
        if reply.get("close"):
            self.close_connection = True
            self.connection.shutdown(2)
            return
        base = "http://127.0.0.1:%d" % self.server.server_address[1]
        data = reply.get("body", "").replace("@BASE@", base).encode()
        self.send_response(reply.get("status", 200))
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def do_GET(self):
        self.answer(DOCUMENTS.get(self.path, {"status": 404, "body": ""}))

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with LOCK:
            index = COUNT[0]
            COUNT[0] += 1
        with open(os.path.join(LOG_DIR, "%d.body" % index), "wb") as f:
            f.write(body)
        with open(os.path.join(LOG_DIR, "%d.head" % index), "w") as f:
            f.write("%s\n%s\n%s\n" % (self.command, self.path, self.headers.get("Content-Type", "")))
        self.answer(REPLIES[min(index, len(REPLIES) - 1)])


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
