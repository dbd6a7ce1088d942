#!/usr/bin/env python3
"""A publisher stand-in on 127.0.0.1, for trying and testing the player's
whole path with the build's own media: the patch service's answers (the
setup program, the Agent, the launcher, the sample game's install data and
its first update), the sample game "Ashen Vale" as a torrent seeded by
aria2c with opentracker and an nginx web seed, its install blob and the
content of its first update.

  publisher.py serve FOLDER [--bundles DIR] [--rate BYTES]
      builds the sample game in FOLDER, serves it and prints the setup
      program's options and environment; ends on SIGINT or SIGTERM.
  publisher.py play FOLDER [--bundles DIR] [--rate BYTES]
      the same, then runs the setup program of DIR on $DISPLAY with them,
      in a home of its own below FOLDER (the Agent, the launcher and the
      game go there), and serves until SIGINT or SIGTERM, which also ends
      the programs started from there.

Tests import it: `Publisher` builds and serves, `setup_options` and
`setup_environment` are what the setup program is given.
"""

import argparse
import hashlib
import http.server
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
KVRREF = SOURCE / "Tests" / "Tools" / "kvrref"

UID = "ashvale_enus"  # what the setup program's build names
PROGRAM = "tav"  # the launcher's program code of the game's install data
PRODUCT = "av"
BUILD = 5
GAME = "Ashen Vale.app"
# Bounds of what the stand-in reads from a client.
MAX_REQUEST = 1 << 16


def wait_until(condition, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def port_answers(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def stop_processes(processes):
    """Asks each process to end, then kills the ones that do not within 10 s."""
    for process in processes:
        if process.poll() is None:
            process.terminate()
    for process in processes:
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=10)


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


def torrent_info_hash(data):
    """The SHA-1 of a torrent's bencoded "info" dictionary, in hex."""

    def skip(i):
        c = data[i:i + 1]
        if c == b"i":
            return data.index(b"e", i) + 1
        if c in (b"l", b"d"):
            i += 1
            while data[i:i + 1] != b"e":
                i = skip(i)
            return i + 1
        colon = data.index(b":", i)
        return colon + 1 + int(data[i:colon])

    start = data.index(b"4:info") + 6
    return hashlib.sha1(data[start:skip(start)]).hexdigest()


def make_torrent(folder, name, announce, direct, piece=1 << 15):
    """A multi-file torrent of folder/name with its tracker and its web seed
    under "direct download" (the publisher's kind); answers its bytes."""
    root = folder / name
    files, data = [], b""
    for path in sorted(p for p in root.rglob("*") if p.is_file()):
        content = path.read_bytes()
        files.append({"length": len(content), "path": list(path.relative_to(root).parts)})
        data += content
    pieces = b"".join(hashlib.sha1(data[i:i + piece]).digest() for i in range(0, len(data), piece))
    return bencode({"announce": announce, "direct download": direct,
                    "info": {"name": name, "piece length": piece, "pieces": pieces, "files": files}})


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """A request handler that logs nothing and answers whole bodies; a client
    that left early is no error."""

    def log_message(self, *args):
        pass

    def send(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass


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
        if not wait_until(lambda: port_answers(self.port), 20):
            raise RuntimeError("nginx did not start")

    def stop(self):
        stop_processes([self.process])


class Swarm:
    """opentracker on 127.0.0.1, aria2c seeding from 127.0.0.2 (held back
    to `limit` bytes a second) and nginx serving the same files as a web
    seed, for torrents of the folders given below `folder`."""

    def __init__(self, base, folder, names, limit="512K"):
        self.processes = []
        tracker_port, web_port = free_port(), free_port()
        announce = f"http://127.0.0.1:{tracker_port}/announce"
        base.mkdir(parents=True, exist_ok=True)
        self.torrents = {name: make_torrent(folder, name, announce, f"http://127.0.0.1:{web_port}/content/")
                         for name in names}
        paths = []
        for name, data in self.torrents.items():
            paths.append(base / f"{name}.torrent")
            paths[-1].write_bytes(data)
        tracker = base / "tracker"
        tracker.mkdir(exist_ok=True)
        (tracker / "whitelist").write_text("".join(torrent_info_hash(t) + "\n" for t in self.torrents.values()))
        os.chmod(tracker / "whitelist", 0o644)
        os.chmod(base, 0o755)  # the tracker drops to "nobody"
        self._start(["opentracker", "-i", "127.0.0.1", "-p", str(tracker_port), "-P", str(tracker_port),
                     "-d", str(tracker), "-w", "whitelist"])
        self._start(["aria2c", "--interface=127.0.0.2", f"--listen-port={free_port()}", "--enable-dht=false",
                     "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
                     "--seed-ratio=0.0", "--check-integrity=true", f"--max-upload-limit={limit}",
                     f"--dir={folder}", "--quiet=true", *map(str, paths)])
        self.nginx = Nginx(base / "web", f"limit_rate {limit.replace('K', 'k').replace('M', 'm')};\n"
                                         f"    location /content/ {{ alias {folder}/; }}", web_port)
        self.web_log = self.nginx.log

    def _start(self, command):
        self.processes.append(subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def stop(self):
        stop_processes(self.processes)
        self.nginx.stop()


# The sample game's bundle: its launch file records its arguments beside the
# bundle and shows a window while it runs (a sleep where no display is).
PLIST = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleExecutable</key><string>Ashen Vale</string>
<key>CFBundleIdentifier</key><string>com.tarnwell.ashenvale</string>
<key>CFBundleVersion</key><string>1.0.0.%d</string>
<key>TarnwellFileVersion</key><string>1.0.0.%d</string>
</dict></plist>
""" % (BUILD, BUILD)
LAUNCH = """#!/bin/sh
here="$(dirname "$0")"
printf '%s\\n' "$@" > "$here/../../../args.txt"
if [ -n "$DISPLAY" ] && command -v xmessage >/dev/null; then
  title="Ashen Vale - game $$"
  xmessage -center -title "$title" "Ashen Vale is running. Close this window to quit the game." &
  shown=$!
  # The window names this process as its owner, as a game's toolkit does,
  # so that the Agent can bring it to the front.
  if command -v xdotool >/dev/null && command -v xprop >/dev/null; then
    window=$(timeout 10 xdotool search --sync --onlyvisible --name "$title" | head -n 1)
    [ -n "$window" ] && xprop -id "$window" -f _NET_WM_PID 32c -set _NET_WM_PID $$
  fi
  wait "$shown"
  exit 0
fi
exec sleep 600
"""
TABLES = {
    "ProductDefs.xml": ("product_defs", {"ProductCode": PRODUCT}),
    "Localization.xml": ("localization", {"InstallSuccessful": "Installation complete."}),
    "ProductData.xml": ("product_data", {"ProductName": "Ashen Vale", "LogFileName": "Install Log",
                                         "ProductLocaleCode": "enUS"}),
}


def game_files():
    return {"Contents/Info.plist": PLIST.encode(), "Contents/MacOS/Ashen Vale": LAUNCH.encode()}


def installer_source(folder, payload):
    """The installation source: the installer's tables and file list, the
    game's bundle in the source archive "Game.kvr" (which the list repacks
    into the game folder) and a payload the download brings along."""
    folder.mkdir(parents=True)
    (folder / "Installer").write_text("")
    for name, (element, rows) in TABLES.items():
        (folder / name).write_text(f"<{element}>" + "".join(f"{k} {v}\n" for k, v in rows.items()) + f"</{element}>")
    parts = folder.parent / "parts"
    parts.mkdir()
    specs, repacks = [], []
    for name, data in game_files().items():
        part = parts / name.replace("/", "_")
        part.write_bytes(data)
        stored = GAME + "\\" + name.replace("/", "\\")
        specs.append(f"{part}={stored}")
        repacks.append(f'<repack input0="{stored}" size="{len(data)}"/>')
    subprocess.run([sys.executable, str(KVRREF), "create", str(folder / "Game.kvr"), *specs], check=True,
                   stdout=subprocess.DEVNULL, timeout=60)
    shutil.rmtree(parts)
    (folder / "InstallerFileList.xml").write_text(
        '<multipass_install><pass><target location="user"><log message="Installing Ashen Vale"/>'
        '<create_folder path="Saves"/><archive origin="installer" path="Game.kvr">'
        '<repack_into type="file" conflict="replace">' + "".join(repacks) +
        "</repack_into></archive></target></pass></multipass_install>")
    (folder / "payload.bin").write_bytes(payload)
    return folder


def update_content(folder, payload):
    """What the first update streams into the game folder: its "Data"."""
    (folder / "Data").mkdir(parents=True)
    (folder / "Data" / "readme.txt").write_text("Build %d of Ashen Vale.\n" % BUILD)
    (folder / "Data" / "world.dat").write_bytes(payload)
    return folder


def bundle_build(bundle):
    """The last part of a bundle's CFBundleVersion, 1 when it has none."""
    try:
        text = (bundle / "Contents" / "Info.plist").read_text()
    except OSError:
        return 1
    match = re.search(r"<key>CFBundleVersion</key>\s*<string>[\d.]*?\.(\d+)</string>", text)
    return int(match.group(1)) if match and text.count(".") else 1


class Publisher:
    """Builds the sample game below `folder` and serves it; `bundles` is the
    build's bundles folder (the builds the patch service names as the
    newest are those of its Agent and launcher). `rate` holds the seeder
    and the web seed back so that the download shows its progress."""

    def __init__(self, folder, bundles, rate="2M", payload=4 << 20):
        self.folder = Path(folder)
        self.bundles = Path(bundles)
        self.queries = []
        generator = random.Random(BUILD)
        content = self.folder / "content"
        installer_source(content / "AshenValeSource", generator.randbytes(payload))
        update_content(content, generator.randbytes(payload))
        self.swarm = Swarm(self.folder / "swarm", content, ["AshenValeSource", "Data"], rate)
        self.documents = {}
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self._server.daemon_threads = True
        self.base = "http://127.0.0.1:%d" % self._server.server_address[1]
        self._publish()
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    @property
    def patch_url(self):
        return self.base + "/patch"

    def _publish(self):
        torrent = self.swarm.torrents["Data"]
        manifest = b"version=2\r\n"
        torrent_md5 = hashlib.md5(torrent).hexdigest().upper()
        manifest_md5 = hashlib.md5(manifest).hexdigest().upper()
        source = self.swarm.torrents["AshenValeSource"]
        blob = {"config": {
            "product": PRODUCT, "updater_product": "av_patch", "update_method": "patch on demand",
            "patch_url": self.patch_url, "binary_launch_path": GAME, "torrent_file_path": "av.torrent",
            "manifest_file_path": "av.mfil", "tome_torrent": self.base + "/install/source.torrent",
            # How much of the whole the download and the installer take.
            "tome_download_progress_percent": 60, "install_progress_percent": 80,
            "form": {"language": {"list": ["enUS", "deDE"], "default": ["enUS"]},
                     "game_dir": {"required_space": 64 << 20, "default": "Applications",
                                  "dirname": "Ashen Vale"}}}}
        self.documents = {
            "/install/source.torrent": source,
            f"/install/{UID}_web_unencrypted_mac.blob": json.dumps(blob).encode(),
            "/config.xml": (f'<config><version product="{PRODUCT}"><server id="cdn" url="{self.base}/cdn"/>'
                            '</version></config>').encode(),
            f"/cdn/{PRODUCT}-{BUILD}-{torrent_md5}.torrent": torrent,
            f"/cdn/{PRODUCT}-{BUILD}-{manifest_md5}.mfil": manifest,
        }
        agents = [int(m.group(1)) for m in (re.fullmatch(r"Agent\.(\d+)", p.name) for p in self.bundles.glob("Agent.*"))
                  if m]
        launcher = bundle_build(self.bundles / "Tarnwell Launcher.app")
        # program -> the value of its record. Tools: "incremental;full;latest;base;minimum".
        self.answers = {
            "Rpnt": "1",
            "TAVR": f"{self.base}/setup/manifest.txt; a; b; {bundle_build(self.bundles / 'Ashen Vale Setup.app')}",
            "Agnt": f";;{max(agents) if agents else 1};0;0",
            "CLNT": f";;{launcher};0;0",
            PROGRAM: self.base + "/install/",
            PRODUCT: f"{self.base}/config.xml;{torrent_md5};{manifest_md5};{BUILD}",
        }

    def answer(self, body):
        """The patch service's reply to a version query: a record for every
        record the query names, with the value the program has here."""
        asked = re.findall(r'<record[^>]*\bprogram="([^"]*)"[^>]*\bcomponent="([^"]*)"', body)
        root = re.search(r'<version[^>]*\bprogram="([^"]*)"', body)
        if root and not any(program == root.group(1) for program, _ in asked):
            asked.append((root.group(1), "Mac"))
        records = "".join(f'<record program="{p}" component="{c}">{self.answers[p]}</record>'
                          for p, c in asked if p in self.answers)
        return f"<version>{records}</version>".encode()

    def _handler(self):
        publisher = self

        class Handler(QuietHandler):
            def do_GET(self):
                body = publisher.documents.get(self.path)
                self.send(200 if body is not None else 404, body or b"")

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0") or 0)
                if length > MAX_REQUEST:
                    return self.send(413, b"")
                body = self.rfile.read(length).decode(errors="replace")
                publisher.queries.append(body)
                self.send(200, publisher.answer(body))

        return Handler

    def setup_options(self):
        """The setup program's command line."""
        return [f"--patchurl={self.patch_url}"]

    def setup_environment(self):
        """The settings the Agent and the launcher the setup starts inherit:
        the Agent's own update asks this service too, plain http on the
        loopback is allowed, and the launcher's pages stay here."""
        return {"TARNWELL_UPDATE_URL": self.patch_url, "TARNWELL_ALLOW_PLAIN_HTTP": "1",
                "TARNWELL_VERSION_HOST": self.base, "TARNWELL_LINK_HOST": self.base}

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
        self.swarm.stop()


def setup_executable(bundles):
    return Path(bundles) / "Ashen Vale Setup.app" / "Contents" / "MacOS" / "Ashen Vale Setup"


def player_home(folder):
    """A home of its own for trying the path: the environment that points
    the setup program, the Agent and the launcher into it, and a free port
    for the Agent so that an Agent already running here is left alone."""
    home = folder / "home"
    for sub in ("tmp", "users/Shared/Rallypoint/Agent"):
        (home / sub).mkdir(parents=True, exist_ok=True)
    os.chmod(home / "tmp", 0o700)
    (home / "users/Shared/Rallypoint/Agent/Agent.dat").write_text(str(free_port()))
    return {"HOME": str(home), "XDG_DATA_HOME": str(home / "data"), "XDG_CONFIG_HOME": str(home / "config"),
            "XDG_RUNTIME_DIR": str(home / "tmp"), "TARNWELL_TMP_DIR": str(home / "tmp"),
            "TARNWELL_USERS_DIR": str(home / "users")}


def end_programs_below(folder):
    """Ends what runs from below folder (the Agent, the launcher, the game)."""
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            text = (entry / "cmdline").read_bytes().decode(errors="replace")
            if os.readlink(entry / "exe").startswith(str(folder)) or str(folder / "home") in text:
                os.kill(int(entry.name), signal.SIGTERM)
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("command", choices=["serve", "play"])
    parser.add_argument("folder", type=Path)
    parser.add_argument("--bundles", type=Path, default=SOURCE / "build" / "bundles")
    parser.add_argument("--rate", default="2M", help="upload limit of the seeder and the web seed")
    args = parser.parse_args()
    folder = args.folder.resolve()
    args.bundles = args.bundles.resolve()
    if not setup_executable(args.bundles).exists() or not (args.bundles / "SetupOSX.kvr").exists():
        sys.exit(f"no setup program with its media in {args.bundles}: build them first (make build-run)")
    if args.command == "play" and not os.environ.get("DISPLAY"):
        sys.exit("no display: run it on your desktop, or under a virtual one with\n"
                 "  xvfb-run -a -s '-screen 0 1280x1024x24' make play")
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    stopping = threading.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: stopping.set())
    publisher = Publisher(folder / "publisher", args.bundles, args.rate)
    environment = publisher.setup_environment()
    command = [str(setup_executable(args.bundles)), *publisher.setup_options()]
    print("The publisher stand-in serves on %s. The setup program's environment and options:" % publisher.base)
    print("  env " + " ".join(f"{k}={v}" for k, v in environment.items()) + " " +
          " ".join(f"'{c}'" for c in command), flush=True)
    try:
        if args.command == "play":
            environment.update(player_home(folder))
            print("Playing in %s; Ctrl+C ends the stand-in and what the setup started." % environment["HOME"],
                  flush=True)
            subprocess.Popen(command, env=dict(os.environ, **environment), start_new_session=True)
        stopping.wait()
    finally:
        if args.command == "play":
            end_programs_below(folder)
        publisher.stop()


if __name__ == "__main__":
    main()
