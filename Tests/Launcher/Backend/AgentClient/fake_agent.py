"""A stand-in for the Agent's HTTP interface on 127.0.0.1, for the Agent
client's tests.

Usage: fake_agent.py <routes.json>. Prints its port as the first line, then
serves until killed. The routes file maps "METHOD /path" to
{"status": N, "body": text, "delay": seconds}; it is read again for every
request, so a test may change it between requests. Unknown paths answer
404. GET /__log answers the requests seen so far (method, path, the
Authorization and PID headers, body) as JSON; POST /__clear forgets them.
"""
import http.server
import json
import socketserver
import sys
import threading
import time

ROUTES = sys.argv[1]
seen = []
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def answer(self, status, body):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length).decode(errors="replace") if length else ""
        if self.path == "/__log":
            with lock:
                self.answer(200, json.dumps(seen))
            return
        if self.path == "/__clear":
            with lock:
                seen.clear()
            self.answer(200, "{}")
            return
        with lock:
            seen.append({"method": self.command, "path": self.path, "body": body,
                         "authorization": self.headers.get("Authorization"), "pid": self.headers.get("PID")})
        with open(ROUTES) as f:
            routes = json.load(f)
        route = routes.get(f"{self.command} {self.path}")
        if route is None:
            self.answer(404, '{ "error" : 404 }')
            return
        if route.get("delay"):
            time.sleep(route["delay"])
        self.answer(route.get("status", 200), route.get("body", "{}"))

    do_GET = do_POST = do_DELETE = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
