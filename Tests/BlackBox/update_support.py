"""What the update flows' black-box tests share: a deployment key of the
test's own making and archives signed with it, and the patch service's stub
and a content server on 127.0.0.1; torrents of the publisher's kind (a
"direct download" web seed beside the tracker), the nginx web seed and the
swarm come from the publisher stand-in (Tools/Publisher)."""

import hashlib
import http.server
import os
import re
import subprocess
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "Tools" / "Publisher"))
import publisher  # noqa: E402
from publisher import Nginx, bencode  # noqa: E402,F401  (the self-update test's web seed and torrent)


class DeploymentKey:
    """An RSA key made by openssl; the Agent reads its modulus from the file
    that TARNWELL_ARCHIVE_KEY_FILE names."""

    def __init__(self, folder):
        folder.mkdir(parents=True, exist_ok=True)
        self.pem = folder / "deployment.pem"
        subprocess.run(["openssl", "genrsa", "-out", str(self.pem), "2048"], check=True, capture_output=True,
                       timeout=60)
        text = subprocess.run(["openssl", "rsa", "-in", str(self.pem), "-noout", "-text"], check=True,
                              capture_output=True, text=True, timeout=60).stdout
        self.modulus = self._number(text, "modulus")
        self.exponent = self._number(text, "privateExponent")
        self.public_file = folder / "deployment.key"
        self.public_file.write_text("%X\n" % self.modulus)
        os.chmod(self.public_file, 0o600)

    @staticmethod
    def _number(text, name):
        block = re.search(r"^%s:\n((?:\s+[0-9a-f:]+\n)+)" % name, text, re.M).group(1)
        return int(re.sub(r"[^0-9a-f]", "", block), 16)

    def sign(self, path, name=b"ARCHIVE"):
        """Appends the strong signature: "NGIS" and the padded SHA-1 of the
        bytes and the signature's name, raised to the private exponent."""
        data = path.read_bytes()
        digest = hashlib.sha1(data + name).digest()
        block = digest + b"\xff" * (256 - 21) + b"\x01"
        signed = pow(int.from_bytes(block, "little"), self.exponent, self.modulus)
        path.write_bytes(data + b"NGIS" + signed.to_bytes(256, "little"))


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
