"""Serves driver tables for the launcher's tests, on 127.0.0.1 only.

Prints its port on the first line, then serves the files of the folder given
as its argument: /NAME answers the file NAME with a Last-Modified taken from
its modification time, and 304 when If-Modified-Since repeats that date.
Each request's If-Modified-Since (or "-") is appended to NAME.ims.
  /status/N   status N
  /huge       claims a length of a terabyte, sends a few bytes and closes
"""
import email.utils
import http.server
import os
import sys
import threading
import time

FOLDER = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        name = self.path.lstrip("/")
        if name.startswith("status/"):
            self.send_response(int(name[7:]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if name == "huge":
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 40))
            self.end_headers()
            self.wfile.write(b"OSX:VIDEO:RAM:*:1+|GOOD||\n")
            return
        path = os.path.join(FOLDER, os.path.basename(name))
        since = self.headers.get("If-Modified-Since")
        with open(path + ".ims", "a") as log:
            log.write((since or "-") + "\n")
        if not os.path.exists(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        modified = email.utils.formatdate(int(os.path.getmtime(path)), usegmt=True)
        if since == modified:
            self.send_response(304)
            self.end_headers()
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Last-Modified", modified)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def exit_with_parent(parent):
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
