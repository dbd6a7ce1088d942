"""What the update flows' black-box tests share: a deployment key of the
test's own making and archives signed with it, torrents of the publisher's
kind (a "direct download" web seed beside the tracker), an nginx web seed,
the patch service's stub and a content server, all on 127.0.0.1."""

import hashlib
import http.server
import os
import re
import socket
import subprocess
import threading

from conftest import free_port, stop_processes, torrent_info_hash, wait_until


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


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, str):
        value = value.encode()
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    if isinstance(value, list):
        return b"l" + b"".join(bencode(v) for v in value) + b"e"
    return b"d" + b"".join(bencode(k) + bencode(value[k]) for k in sorted(value)) + b"e"


def make_torrent(folder, name, announce, direct, piece=1 << 15):
    """A multi-file torrent of folder/name with its tracker and its web seed
    under "direct download"; answers its bytes."""
    root = folder / name
    files, data = [], b""
    for path in sorted(p for p in root.rglob("*") if p.is_file()):
        content = path.read_bytes()
        files.append({"length": len(content), "path": list(path.relative_to(root).parts)})
        data += content
    pieces = b"".join(hashlib.sha1(data[i:i + piece]).digest() for i in range(0, len(data), piece))
    return bencode({"announce": announce, "direct download": direct,
                    "info": {"name": name, "piece length": piece, "pieces": pieces, "files": files}})


class Nginx:
    """nginx in the foreground on 127.0.0.1 (a free port unless given);
    server: the rest of its server block."""

    def __init__(self, folder, server, port=None):
        self.port = port or free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self.log = folder / "access.log"
        folder.mkdir(parents=True, exist_ok=True)
        user = "user root;\n" if os.getuid() == 0 else ""
        temp = "".join(f"  {kind}_temp_path {folder}/{kind};\n"
                       for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        (folder / "nginx.conf").write_text(
            f"{user}daemon off;\nworker_processes 1;\npid {folder}/nginx.pid;\nerror_log {folder}/error.log;\n"
            "events { worker_connections 64; }\n"
            f"http {{\n  access_log {self.log};\n{temp}  default_type application/octet-stream;\n"
            f"  server {{ listen 127.0.0.1:{self.port}; {server} }}\n}}\n")
        self.process = subprocess.Popen(["/usr/sbin/nginx", "-p", str(folder), "-c", str(folder / "nginx.conf")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        assert wait_until(self._answers, 20), "nginx did not start"

    def _answers(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def stop(self):
        stop_processes([self.process])


class Swarm:
    """opentracker on 127.0.0.1, aria2c seeding from 127.0.0.2 (held back
    to `limit` bytes a second) and nginx serving the same files as a web
    seed, all for one torrent of folder/name."""

    def __init__(self, base, folder, name, limit="512K"):
        self.base = base
        self.processes = []
        tracker_port, web_port = free_port(), free_port()
        announce = f"http://127.0.0.1:{tracker_port}/announce"
        self.web = base / "web"
        self.web.mkdir(parents=True)
        self.torrent = make_torrent(folder, name, announce, f"http://127.0.0.1:{web_port}/content/")
        (base / "seed.torrent").write_bytes(self.torrent)
        tracker = base / "tracker"
        tracker.mkdir()
        (tracker / "whitelist").write_text(torrent_info_hash(self.torrent) + "\n")
        os.chmod(tracker / "whitelist", 0o644)
        os.chmod(base, 0o755)  # the tracker drops to "nobody"
        self._start(["opentracker", "-i", "127.0.0.1", "-p", str(tracker_port), "-P", str(tracker_port),
                     "-d", str(tracker), "-w", "whitelist"])
        self._start(["aria2c", "--interface=127.0.0.2", f"--listen-port={free_port()}", "--enable-dht=false",
                     "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
                     "--seed-ratio=0.0", "--check-integrity=true", f"--max-upload-limit={limit}",
                     f"--dir={folder}", "--quiet=true", str(base / "seed.torrent")])
        self.nginx = Nginx(self.web, f"limit_rate {limit.replace('K', 'k')};\n"
                                     f"    location /content/ {{ alias {folder}/; }}", web_port)
        self.web_log = self.nginx.log

    def _start(self, command):
        self.processes.append(subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def stop(self):
        stop_processes(self.processes)
        self.nginx.stop()


class Routes(http.server.BaseHTTPRequestHandler):
    """GET answers from the class's routes (path -> bytes); POST answers the
    version query with the class's reply and keeps the request bodies."""
    routes = {}
    reply = b""
    posts = []

    def log_message(self, *args):
        pass

    def _send(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_GET(self):
        body = self.routes.get(self.path)
        self._send(200 if body is not None else 404, body or b"")

    def do_POST(self):
        type(self).posts.append(self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode())
        self._send(200, self.reply)


def serve_routes():
    """(server, handler class, base URL) of a new route server."""
    handler = type("Served", (Routes,), {"routes": {}, "posts": [], "reply": b""})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, handler, f"http://127.0.0.1:{server.server_address[1]}"
