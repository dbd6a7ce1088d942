#!/usr/bin/env python3
"""A storage service stand-in on 127.0.0.1 for the statistics reports: it
takes PUT requests signed with request signature version 2 (HMAC-SHA1 of
"PUT\\n" Content-MD5 "\\n" Content-Type "\\n" Date "\\n" "/" bucket path,
bucket being the Host value's first label), checks the signature and the
Content-MD5 itself, and stores an accepted body as --dir/<object>; as the
real service does, a later body of the same name replaces it. With --every,
each accepted body is also kept as --every/<n>, n counting them from 1, so
that uploads made within the same second can all be read. Every
request is logged to --log as one line: status, path, Host, Authorization.
Prints the port on the first line."""
import argparse
import base64
import hashlib
import hmac
import http.server
import os
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, reason):
        host = self.headers.get("Host", "")
        with self.server.lock, open(self.server.log, "a") as out:
            out.write("%d %s %s %s\n" % (status, self.path, host, self.headers.get("Authorization", "")))
        self.send_response(status, reason)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()

    def do_PUT(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if 0 <= length <= 64 << 20 else b""
        md5 = base64.b64encode(hashlib.md5(body).digest()).decode()
        if self.headers.get("Content-MD5") != md5:
            return self.answer(400, "BadDigest")
        bucket = self.headers.get("Host", "").split(".", 1)[0]
        to_sign = "PUT\n%s\n%s\n%s\n/%s%s" % (self.headers.get("Content-MD5", ""),
                                                self.headers.get("Content-Type", ""),
                                                self.headers.get("Date", ""), bucket, self.path)
        signature = base64.b64encode(hmac.new(self.server.secret.encode(), to_sign.encode(),
                                              hashlib.sha1).digest()).decode()
        if self.headers.get("Authorization") != "AWS %s:%s" % (self.server.key_id, signature):
            return self.answer(403, "SignatureDoesNotMatch")
        name = os.path.basename(self.path)
        with open(os.path.join(self.server.dir, name), "wb") as out:
            out.write(body)
        if self.server.every:
            with self.server.lock:
                self.server.count += 1
                path = os.path.join(self.server.every, str(self.server.count))
                # Whole or not there, for a reader that polls the folder.
                with open(path + ".part", "wb") as out:
                    out.write(body)
                os.rename(path + ".part", path)
        self.answer(200, "OK")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--key-id", required=True)
    parser.add_argument("--secret", required=True)
    parser.add_argument("--every")
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.dir, server.log, server.lock = args.dir, args.log, threading.Lock()
    server.key_id, server.secret = args.key_id, args.secret
    server.every, server.count = args.every, 0
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
