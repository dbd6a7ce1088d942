"""What the update flows' black-box tests share: the patch service's stub
and a content server on 127.0.0.1. The deployment key and the archives
signed with it, torrents of the publisher's kind (a "direct download" web
seed beside the tracker), the nginx web seed and the swarm come from the
publisher stand-in (Tools/Publisher)."""

import http.server
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "Tools" / "Publisher"))
import publisher  # noqa: E402
from publisher import DeploymentKey, Nginx, bencode  # noqa: E402,F401  (the update tests' key, web seed, torrent)


class Swarm(publisher.Swarm):
    """The publisher stand-in's swarm for one torrent of folder/name."""

    def __init__(self, base, folder, name, limit="512K"):
        super().__init__(base, folder, [name], limit)
        self.torrent = self.torrents[name]


class Routes(publisher.QuietHandler):
    """GET answers from the class's routes (path -> bytes); POST answers the
    version query with the class's reply and keeps the request bodies."""
    routes = {}
    reply = b""
    posts = []

    def do_GET(self):
        body = self.routes.get(self.path)
        self.send(200 if body is not None else 404, body or b"")

    def do_POST(self):
        type(self).posts.append(self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode())
        self.send(200, self.reply)


def serve_routes():
    """(server, handler class, base URL) of a new route server."""
    handler = type("Served", (Routes,), {"routes": {}, "posts": [], "reply": b""})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, handler, f"http://127.0.0.1:{server.server_address[1]}"
