#!/usr/bin/env python3
"""An HTTP tracker stub on 127.0.0.1: appends every request target to --log
and answers each announce with the bytes of --answer (read afresh each time,
so a test may change it). Prints the port on the first line."""
import argparse
import http.server
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with self.server.lock, open(self.server.log, "a") as out:
            out.write(self.path + "\n")
        with open(self.server.answer, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--answer", required=True)
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.log, server.answer, server.lock = args.log, args.answer, threading.Lock()
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
