#!/usr/bin/env python3
"""A publisher stand-in on 127.0.0.1, for trying and testing the player's
whole life with the build's own media: the patch service's answers (the
setup program, the Agent, the launcher, the sample game's install data and
its updates), the sample game "Ashen Vale" as a torrent seeded by aria2c
with opentracker and an nginx web seed, its install blob, the content of its
first update, the launcher's pages, the report service the Fault Reporter
uploads to, and newer builds of the game, the Agent and the launcher
released while it serves, signed with a key of its own. The sample game
can crash when the player asks it to.

  publisher.py serve FOLDER [--bundles DIR] [--rate BYTES]
      builds the sample game in FOLDER, serves it and prints the setup
      program's options and environment; ends on SIGINT or SIGTERM.
  publisher.py play FOLDER [--bundles DIR] [--rate BYTES]
      the same, then runs the setup program of DIR on $DISPLAY with them,
      in a home of its own below FOLDER (the Agent, the launcher and the
      game go there), and serves until SIGINT or SIGTERM, which also ends
      the programs started from there.
  publisher.py release FOLDER game|agent|launcher BUILD [--damaged]
      asks the stand-in serving FOLDER to publish that build: a patch of
      the game from its last good build, or the next Agent or launcher made
      from the build's own; --damaged publishes a game patch whose bytes
      were changed after signing, which the Agent refuses.

Tests import it: `Publisher` builds and serves, `release` publishes a new
build, `setup_options` and `setup_environment` are what the setup program
is given.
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
import socketserver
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
REPORT_PATH = "/submit"
MAX_REPORT = 16 << 20  # a crash report's package, with the logs it carries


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
# bundle and shows a window while it runs (a sleep where no display is). The
# window's "crash" button hands the game over to its crash program, which
# faults as a game does, so its crash handler reports.
PLIST = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleExecutable</key><string>%s</string>
<key>CFBundleIdentifier</key><string>com.tarnwell.%s</string>
<key>CFBundleVersion</key><string>1.0.0.%d</string>
<key>TarnwellFileVersion</key><string>1.0.0.%d</string>
</dict></plist>
"""
LAUNCH = """#!/bin/sh
here="$(dirname "$0")"
printf '%s\\n' "$@" > "$here/../../../args.txt"
if [ -n "$DISPLAY" ] && command -v xmessage >/dev/null; then
  title="Ashen Vale - game $$"
  xmessage -center -default okay -buttons okay:0,crash:3 -title "$title" \\
    "Ashen Vale is running. Close this window to quit the game, or crash it to see what follows." &
  shown=$!
  # The window names this process as its owner, as a game's toolkit does,
  # so that the Agent can bring it to the front.
  if command -v xdotool >/dev/null && command -v xprop >/dev/null; then
    window=$(timeout 10 xdotool search --sync --onlyvisible --name "$title" | head -n 1)
    [ -n "$window" ] && xprop -id "$window" -f _NET_WM_PID 32c -set _NET_WM_PID $$
  fi
  wait "$shown"
  [ $? -eq 3 ] && exec "$here/Ashen Vale Crash"
  exit 0
fi
exec sleep 600
"""
GAME_CRASH = f"{GAME}/Contents/MacOS/Ashen Vale Crash"
# The game's own launcher, which its desktop entry starts: it opens the
# Tarnwell Launcher of the service folder the Agent's settings name, for
# this game.
LAUNCHER_NAME = "Ashen Vale Launcher"
LAUNCHER_STUB = """#!/bin/sh
shared="${TARNWELL_USERS_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}}/Shared"
exec "$shared/Rallypoint/Client/Tarnwell Launcher.app/Contents/MacOS/Tarnwell Launcher" --game=%s "$@"
""" % UID
LAUNCHER_PROGRAM = f"{LAUNCHER_NAME}.app/Contents/MacOS/{LAUNCHER_NAME}"
SHORTCUT = "Ashen Vale.desktop"
# Every text the installer can show a player of this game, by its key.
LOCALIZATION = {
    "InstallSuccessful": "Installation complete.",
    "InstallFailed": "The installation failed.",
    "InstallCanceled": "The installation was canceled.",
    "InstallStopped": "The installation stopped.",
    "InstallationHalted": "The installation was halted.",
    "StoppingInstallation": "Stopping the installation...",
    "PreparingToInstall": "Preparing to install...",
    "CleaningUp": "Cleaning up...",
    "WaitingForFileClose": "Waiting for files to close...",
    "Installing%s": "Installing %s",
    "Installing%sInto%s": "Installing %s into %s",
    "Installing%sTo%sOn%s": "Installing %s to %s on %s",
    "Migrating%sInto%s": "Moving %s into %s",
    "InstalledFile%s": "Installed the file %s.",
    "InstalledFolder%s": "Installed the folder %s.",
    "DeletedFile%s": "Deleted the file %s.",
    "DeletedFolder%s": "Deleted the folder %s.",
    "CreatedShortcut%s": "Created the shortcut %s.",
    "ContactTechSupport": "If the problem persists, contact Tarnwell technical support.",
    "TryDownloadingAgain": "Please try downloading the game again.",
    "ClickRepairButton": "Use Repair in the launcher's options to fix the game.",
    "Warning": "Warning",
    "Error": "Error",
    "AlreadyInstalled": "Ashen Vale is already installed.",
    "%sAlreadyInstalled": "%s is already installed.",
    "CannotInstallInSystemDirectory": "The game cannot be installed in a system folder. Please choose another folder.",
    "CantInstall%sOnCaseSensitiveVolume": "%s cannot be installed on a case-sensitive disk.",
    # The installer gives the game's name, the room free and the room needed, in that order.
    "CertainDiskHas%sButNeeds%sToInstall%s": "The disk is too full to install %s: it has %s free, but %s are needed.",
    "DiskIsTooFullFor%s": "The disk is too full to install %s. Free some space and try again.",
    "%.1fGB": "%.1f GB",
    "%.1fMB": "%.1f MB",
    "PathTooLong": "The path is too long.",
    "FilesMustBeClosed": "Some files of the game are in use. Please quit the game and try again.",
    "FilesMayBeLeftBehind": "Some files may be left behind.",
    "FolderContentsWillBeErased": "The contents of the folder will be erased.",
    "File%sWillBeOverwritten": "The file %s will be overwritten.",
    "File%sNotFound": "The file %s was not found.",
    "File%sAlreadyExists": "The file %s already exists.",
    "File%sAlreadyOpenedAs%s": "The file %s is already open as %s.",
    "File%sIsCorrupt": "The file %s is damaged.",
    "File%sIsReadOnly": "The file %s is read-only.",
    "File%sIsTooLarge": "The file %s is too large.",
    "File%sIsOver4GB": "The file %s is larger than 4 GB.",
    "Folder%sAlreadyExists": "A folder %s is in the way.",
    "RequiredFile%sMissing": "The required file %s is missing.",
    "RequiredFolder%sMissing": "The required folder %s is missing.",
    "CouldntOpenFile": "A file could not be opened.",
    "CouldntOpenFile%s": "The file %s could not be opened.",
    "CouldntCreateFile%s": "The file %s could not be created: the disk may be full or write-protected.",
    "CouldntCreateFolder%s": "The folder %s could not be created: the disk may be full or write-protected.",
    "CouldntCreateShortcut%s": "The shortcut to %s could not be created.",
    "CouldntRename%sTo%s": "The file %s could not be renamed to %s.",
    "CouldntCreateRegistryKey%s%s": "The setting %s%s could not be stored.",
    "ErrorRemovingRegistryKey%s%s": "The setting %s%s could not be removed.",
    "ErrorReading%s": "The file %s could not be read.",
    "ErrorWriting%s": "The file %s could not be written: the disk may be full.",
    "ErrorDeletingFile%s": "The file %s could not be deleted.",
    "ErrorDeletingFolder%s": "The folder %s could not be deleted.",
    "ErrorVerifying%sonDisk%s": "The file %s on the disk %s could not be verified.",
    "ErrorApplyingPatch%s": "The update could not be applied to %s.",
    "Error%dOpening%s": "Error %d while opening %s.",
    "Error%dOpening%sInArchive%s": "Error %d while opening %s in the archive %s.",
    "Error%dReading%s": "Error %d while reading %s.",
    "Error%dWriting%s": "Error %d while writing %s: the disk may be full.",
    "Error%dClosing%s": "Error %d while closing %s.",
    "Error%dGettingSizeOf%s": "Error %d while reading the size of %s.",
    "Error%dCreating%sWith%dBytes": "Error %d while creating %s of %d bytes: the disk may be full.",
    "MediaError%dReading%sonDisk%s": "Error %d while reading %s on the disk %s.",
    "MediaError%dReading%sin%sonDisk%s": "Error %d while reading %s in %s on the disk %s.",
    "UnableToInitializeStreaming": "The game's data service could not be reached. Check your internet connection "
                                   "and try again.",
    "UnableToFindStreamingInfoFor%s": "The game's data service knows nothing of %s.",
    "InstallNetworkDownloadFailed": "The download failed. Check your internet connection and try again.",
    "NoLanguagesInstalled": "No language of the game is installed.",
    "InstallationIsLocale%sButPatchIsForLocale%s": "The game is installed in %s, but the update is for %s.",
    "LanguagePackVersionError": "The language pack does not match the game's version.",
    "InvalidProductCode": "The product code is not valid.",
    "ProductCodesMismatch": "The product codes do not match.",
    "%sExpectedVersion%d.%d.%d.%d": "%s must be at version %d.%d.%d.%d.",
    "%sExpectedVersion%d.%d.%d.%dOrNewer": "%s must be at version %d.%d.%d.%d or newer.",
    "%sExpectedVersion%d.%d.%d.%dOrNewerButYouHave%d.%d.%d.%d":
        "%s must be at version %d.%d.%d.%d or newer, but you have %d.%d.%d.%d.",
    "%sExpectedVersion%d.%d.%d.%dOrOlderButYouHave%d.%d.%d.%d":
        "%s must be at version %d.%d.%d.%d or older, but you have %d.%d.%d.%d.",
    "%sExpectedVersion%d.%d.%d.%dExactlyButYouHaveNewer%d.%d.%d.%d":
        "%s must be at version %d.%d.%d.%d, but you have the newer %d.%d.%d.%d.",
    "%sExpectedVersion%d.%d.%d.%dExactlyButYouHaveOlder%d.%d.%d.%d":
        "%s must be at version %d.%d.%d.%d, but you have the older %d.%d.%d.%d.",
    "%sNotExpectingVersion%d.%d.%d.%d": "%s cannot be at version %d.%d.%d.%d.",
    "Pretty_enUS": "English (US)",
    "Pretty_deDE": "Deutsch",
}
TABLES = {
    "ProductDefs.xml": ("product_defs", {"ProductCode": PRODUCT}),
    "Localization.xml": ("localization", LOCALIZATION),
    "ProductData.xml": ("product_data", {"ProductName": "Ashen Vale", "DisplayProductName": "Ashen Vale",
                                         "LogFileName": "Install Log", "ProductLocaleCode": "enUS"}),
}
# Each build's own file, which its update brings: what the download shows.
BUILD_DATA = 6 << 20


def table_text(element, rows):
    return f"<{element}>" + "".join(f"{k} {v}\n" for k, v in rows.items()) + f"</{element}>"


def kvr_archive(path, files):
    """An archive of files (name with '/' -> bytes) written by the reference tool."""
    path.parent.mkdir(parents=True, exist_ok=True)
    parts = path.parent / (path.name + ".parts")
    parts.mkdir()
    specs = []
    for i, (name, data) in enumerate(files.items()):
        (parts / str(i)).write_bytes(data)
        specs.append(f"{parts / str(i)}={name.replace('/', chr(92))}")
    subprocess.run([sys.executable, str(KVRREF), "create", str(path), *specs], check=True,
                   stdout=subprocess.DEVNULL, timeout=60)
    shutil.rmtree(parts)
    return path


def locale_archives(folder):
    """The game's data of its language, as a game of the "av" rules lays
    it out: the audio and text archives of each installed locale."""
    out = {}
    for kind in ("Audio", "Text"):
        made = kvr_archive(folder / f"enUS_{kind}.KVR", {f"{kind}/readme.txt": b"The game's %s in English.\n" % kind.encode()})
        out[f"Data_AV/PC/KVRs/enUS_{kind}.KVR"] = made.read_bytes()
        made.unlink()
    return out


def game_files(build, locales):
    """What the game's install lays into its folder at a build (name with '/' -> bytes)."""
    return {f"{GAME}/Contents/Info.plist": (PLIST % ("Ashen Vale", "ashenvale", build, build)).encode(),
            f"{GAME}/Contents/MacOS/Ashen Vale": LAUNCH.encode(),
            f"{LAUNCHER_NAME}.app/Contents/Info.plist": (PLIST % (LAUNCHER_NAME, "ashenvale.launcher", build,
                                                                 build)).encode(),
            LAUNCHER_PROGRAM: LAUNCHER_STUB.encode(), **locales}


def installer_source(folder, files, payload):
    """The installation source: the installer's tables and file list, the
    game's files in the source archive "Game.kvr" (which the list repacks
    into the game folder, and whose launcher a desktop entry then starts)
    and a payload the download brings along."""
    folder.mkdir(parents=True)
    (folder / "Installer").write_text("")
    for name, (element, rows) in TABLES.items():
        (folder / name).write_text(table_text(element, rows))
    kvr_archive(folder / "Game.kvr", files)
    repacks = "".join(f'<repack input0="{name.replace("/", chr(92))}" size="{len(data)}"/>'
                      for name, data in files.items())
    shortcut = LAUNCHER_PROGRAM.replace("/", "\\")
    (folder / "InstallerFileList.xml").write_text(
        '<multipass_install><pass><target location="user"><log message="Installing Ashen Vale"/>'
        '<create_folder path="Saves"/><archive origin="installer" path="Game.kvr">'
        '<repack_into type="file" conflict="replace">' + repacks + "</repack_into></archive></target>"
        f'<target location="desktop"><create_shortcut origin="user" path="{shortcut}" shortcut_name="{SHORTCUT}" '
        'is_desktop_shortcut="1" optional="1"/></target></pass></multipass_install>')
    (folder / "payload.bin").write_bytes(payload)
    return folder


def update_content(folder, payload):
    """What the first update streams into the game folder: its "Data"."""
    files = {"Data/readme.txt": b"Build %d of Ashen Vale.\n" % BUILD, "Data/world.dat": payload}
    for name, data in files.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_bytes(data)
    return files


def bundle_build(bundle):
    """The last part of a bundle's CFBundleVersion, 1 when it has none."""
    try:
        text = (bundle / "Contents" / "Info.plist").read_text()
    except OSError:
        return 1
    match = re.search(r"<key>CFBundleVersion</key>\s*<string>[\d.]*?\.(\d+)</string>", text)
    return int(match.group(1)) if match and text.count(".") else 1


class DeploymentKey:
    """An RSA key made by openssl, the stand-in's publisher key; the Agent
    reads its modulus from the file that TARNWELL_ARCHIVE_KEY_FILE names."""

    def __init__(self, folder):
        folder.mkdir(parents=True, exist_ok=True)
        self.pem = folder / "deployment.pem"
        subprocess.run(["openssl", "genrsa", "-out", str(self.pem), "2048"], check=True, capture_output=True,
                       timeout=60)
        os.chmod(self.pem, 0o600)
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


def patch_archive(path, old, new, key, build, tables=None):
    """The signed patch archive of a game from the files `old` to `new` at
    `build` (names with '/' -> bytes): the installer's tables, the patch
    command and lists, and the changed files whole."""
    changed = {name.replace("/", "\\"): data for name, data in new.items() if old.get(name) != data}
    gone = [name.replace("/", "\\") for name in old if name not in new]
    tables = tables or {"Localization.xml": ("localization", {"InstallSuccessful": "Installation complete."}),
                        "ProductData.xml": ("product_data", {"ProductName": "Ashen Vale"})}
    files = {name: table_text(element, rows).encode() for name, (element, rows) in tables.items()}
    files.update({
        "patch.cmd": b"TargetVersion 1.0.0.%d\r\n" % build,
        "patch.lst": b"".join(b"%s;%s;base\r\n" % (n.encode(), n.encode()) for n in changed),
        "hdfiles.lst": b"".join(b"%s;base\r\n" % n.encode() for n in changed),
        "revert.lst": b"",
        "delete.lst": b"".join(b"%s\r\n" % n.encode() for n in gone),
    })
    files.update(changed)
    kvr_archive(path, files)
    key.sign(path)
    return path


def single_file_torrent(payload, web_seed, piece=1 << 20):
    """A single-file torrent of payload whose publisher's web seed is
    web_seed, written beside the payload's folder; answers its path."""
    data = payload.read_bytes()
    pieces = b"".join(hashlib.sha1(data[at:at + piece]).digest() for at in range(0, len(data), piece))
    info = {"name": payload.name, "length": len(data), "piece length": piece, "pieces": pieces}
    torrent = payload.parent.parent / (payload.name + ".torrent")
    torrent.write_bytes(bencode({"info": info, "direct download": web_seed}))
    return torrent


def stamp_agent(bundle, version):
    """The build's own stamp of an Agent bundle's version (plist and component section)."""
    subprocess.run(["cmake", f"-DBUNDLE={bundle}", f"-DVERSION={version}",
                    "-P", str(SOURCE / "cmake" / "StampAgentVersion.cmake")], check=True, timeout=120,
                   stdout=subprocess.DEVNULL)


def stamp_plist(bundle, version):
    """A bundle's two version keys set to version."""
    plist = bundle / "Contents" / "Info.plist"
    text = plist.read_text()
    for key in ("CFBundleVersion", "TarnwellFileVersion"):
        text = re.sub(rf"(<key>{key}</key>\s*<string>)[^<]*(</string>)", rf"\g<1>{version}\g<2>", text)
    plist.write_text(text)


def simple_patch(content, archive, build, pack):
    """The simple patch that installs every file below content (the
    program's version folder): the installer's tables, the patch lists and
    the files, packed by `pack(archive, folder)` as archive."""
    names = sorted("\\".join(p.relative_to(content).parts) for p in content.rglob("*") if p.is_file())
    (content / "Localization.xml").write_text(table_text("localization", {"InstallSuccessful": "Done."}))
    (content / "ProductData.xml").write_text(table_text("product_data", {"ProductName": "Update"}))
    (content / "patch.cmd").write_bytes(b"Universal\r\nTargetVersion 1.0.0.%d\r\n" % build)
    (content / "patch.lst").write_bytes(b"".join(b"%s;%s;base\r\n" % (n.encode(), n.encode()) for n in names))
    (content / "hdfiles.lst").write_bytes(b"".join(b"%s;base\r\n" % n.encode() for n in names))
    (content / "revert.lst").write_bytes(b"")
    (content / "delete.lst").write_bytes(b"")
    archive.parent.mkdir(parents=True, exist_ok=True)
    pack(archive, content)
    return archive


PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>%(title)s</title></head>
<body style="background:#1b1410;color:#e8d9b0;font-family:sans-serif">
<h1>%(title)s</h1><p>%(text)s</p></body></html>
"""
# The launcher's pages: /AV/<locale>/launcher/<page>.
PAGE_PATH = re.compile(r"/AV/([a-z]{2}[A-Z]{2})/launcher/([a-z0-9/-]+)")


class Publisher:
    """Builds the sample game below `folder` and serves it; `bundles` is the
    build's bundles folder (the builds the patch service names as the
    newest are those of its Agent and launcher until newer ones are
    released). `rate` holds the seeder and the web seed back so that the
    download shows its progress."""

    def __init__(self, folder, bundles, rate="2M", payload=4 << 20):
        self.folder = Path(folder)
        self.bundles = Path(bundles)
        self.rate = rate
        self.queries = []
        self.pages = []  # the launcher's pages asked for, and the paths no document answered
        self.reports = []  # the bodies of the reports the Fault Reporter uploaded
        self.unanswered = []
        self.releases = 0
        # _lock guards what the service answers; _releasing lets one release be made at a time.
        self._lock = threading.Lock()
        self._releasing = threading.Lock()
        self.key = DeploymentKey(self.folder / "keys")
        generator = random.Random(BUILD)
        content = self.folder / "content"
        files = game_files(BUILD, locale_archives(self.folder / "locales"))
        files[GAME_CRASH] = (self.bundles.parent / "Tools" / "SampleGame" / "ashen-vale-game").read_bytes()
        source_payload = generator.randbytes(payload)
        streamed = update_content(content, generator.randbytes(payload))
        full = self._full_archive(BUILD, {**files, **streamed})
        installer_source(content / "AshenValeSource", {**files, f"Updates/{full.name}": full.read_bytes()},
                         source_payload)
        files.update(streamed)
        # build -> the game's files at that build, for the builds a patch may start from.
        self.game_builds = {BUILD: files}
        self.swarms = [Swarm(self.folder / "swarm", content, ["AshenValeSource", "Data"], rate)]
        self.tools_web = None
        self.swarm = self.swarms[0]
        self.documents = {}
        self._server = None
        self.up(0)
        self.base = "http://127.0.0.1:%d" % self._server.server_address[1]
        self._publish()

    def _full_archive(self, build, files):
        """The build's whole archive, which a game of the "av" rules keeps in
        its "Updates" folder: the repair takes every file back from it."""
        return patch_archive(self.folder / "full" / f"{PRODUCT}-0-{build}-OSX-final.KVR", {}, files, self.key, build,
                             {name: TABLES[name] for name in ("Localization.xml", "ProductData.xml")})

    def up(self, port=None):
        """Serves on `port` (a free one for 0), by default the port it had."""
        port = self._server.server_address[1] if port is None else port
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", port), self._handler())
        self._server.daemon_threads = True
        self._serving = True
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def down(self):
        """An outage: the service's port refuses connections until up()."""
        if self._serving:
            self._serving = False
            self._server.shutdown()
            self._server.server_close()

    @property
    def patch_url(self):
        return self.base + "/patch"

    def _publish(self):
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
            # The driver table the launcher reads: no rules.
            f"/update/{PRODUCT}-video-enUS.txt": b"",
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
        }
        self._publish_game(self.swarm.torrents["Data"], BUILD)

    def _publish_game(self, torrent, build):
        """The patch service names `build` of the game, whose update the torrent brings."""
        manifest = b"version=2\r\n"
        torrent_md5 = hashlib.md5(torrent).hexdigest().upper()
        manifest_md5 = hashlib.md5(manifest).hexdigest().upper()
        with self._lock:
            self.documents[f"/cdn/{PRODUCT}-{build}-{torrent_md5}.torrent"] = torrent
            self.documents[f"/cdn/{PRODUCT}-{build}-{manifest_md5}.mfil"] = manifest
            self.answers[PRODUCT] = f"{self.base}/config.xml;{torrent_md5};{manifest_md5};{build}"
            self.game_build = build

    def release(self, kind, build, damaged=False):
        """Publishes `build` of the game, the Agent or the launcher; answers a line that says what."""
        with self._releasing:
            self.releases += 1
            folder = self.folder / f"release-{self.releases}-{kind}-{build}"
            if kind == "game":
                return self._release_game(folder, build, damaged)
            if damaged:
                raise ValueError("only a game patch is published damaged")
            if kind == "agent":
                return self._release_tool(folder, "Agnt", "Agent", build, stamp_agent)
            if kind == "launcher":
                return self._release_tool(folder, "CLNT", "Tarnwell Launcher", build, stamp_plist)
            raise ValueError(f"no such kind: {kind}")

    def _release_game(self, folder, build, damaged):
        older = [b for b in self.game_builds if b < build]
        if not older:
            raise ValueError(f"no build of the game below {build} to patch from")
        base = max(older)
        old = self.game_builds[base]
        new = dict(old)
        new.update(game_files(build, {k: v for k, v in old.items() if k.startswith("Data_AV/")}))
        new["Data/readme.txt"] = b"Build %d of Ashen Vale.\n" % build
        new[f"Data/build-{build}.bin"] = random.Random(build).randbytes(BUILD_DATA)
        # The patch lays down the new build's whole archive too, which a
        # repair of that build takes its files from.
        full = self._full_archive(build, {k: v for k, v in new.items() if not k.startswith("Updates/")})
        new[f"Updates/{full.name}"] = full.read_bytes()
        content = folder / "content"
        archive = patch_archive(content / "Updates" / f"{PRODUCT}-{base}-{build}-OSX-patch.KVR", old, new, self.key,
                                build, {name: TABLES[name] for name in ("Localization.xml", "ProductData.xml")})
        if damaged:
            data = bytearray(archive.read_bytes())
            data[len(data) // 2] ^= 0xFF
            archive.write_bytes(bytes(data))
        swarm = Swarm(folder / "swarm", content, ["Updates"], self.rate)
        self.swarms.append(swarm)
        self._publish_game(swarm.torrents["Updates"], build)
        if not damaged:
            self.game_builds[build] = new
        return f"game build {build} (a patch from build {base}{', damaged' if damaged else ''})"

    def _release_tool(self, folder, program, name, build, stamp):
        """The next build of the Agent or the launcher: the build's own bundle
        stamped with `build` in its version folder, as a signed simple patch
        seeded by the web seed."""
        bundles = sorted(self.bundles.glob(f"{name}.*/{name}.app")) or [self.bundles / f"{name}.app"]
        bundle = folder / "content" / f"{name}.{build}" / f"{name}.app"
        shutil.copytree(bundles[-1], bundle, symlinks=True)
        stamp(bundle, f"1.0.0.{build}")
        downloads = self.folder / "downloads"
        payload = simple_patch(folder / "content", downloads / "dl" / f"{program.lower()}-{build}", build, self._pack)
        self.key.sign(payload)
        if self.tools_web is None:
            # The programs' own web seed, not held back: they are far larger than the game's patches.
            self.tools_web = Nginx(self.folder / "tools-web", f"location /dl/ {{ alias {downloads}/dl/; }}")
        torrent = single_file_torrent(payload, self.tools_web.url + "/dl/")
        with self._lock:
            self.documents[f"/dl/{torrent.name}"] = torrent.read_bytes()
            self.answers[program] = f";{self.base}/dl/{torrent.name};{build};{build - 1};1"
        return f"{name} build {build}"

    def _pack(self, archive, folder):
        tool = self.bundles.parent / "Tools" / "SetupTool" / "tarnwell-setup-tool"
        subprocess.run([str(tool), "pack", str(archive), str(folder)], check=True, timeout=240,
                       stdout=subprocess.DEVNULL)

    def page(self, path):
        """A launcher page the stand-in serves, None for another path."""
        found = PAGE_PATH.fullmatch(path.split("?", 1)[0])
        if not found:
            return None
        name = found.group(2)
        if name == "news":
            title, text = "Ashen Vale news", f"Build {self.game_build} of Ashen Vale is out."
        elif name == "patchnotes":
            title, text = "Ashen Vale patch notes", f"What build {self.game_build} of Ashen Vale brings."
        else:
            title, text = "Ashen Vale", f"The {name.replace('/', ' ')} page of Ashen Vale."
        return (PAGE % {"title": title, "text": text}).encode()

    def answer(self, body):
        """The patch service's reply to a version query: a record for every
        record the query names, with the value the program has here."""
        asked = re.findall(r'<record[^>]*\bprogram="([^"]*)"[^>]*\bcomponent="([^"]*)"', body)
        root = re.search(r'<version[^>]*\bprogram="([^"]*)"', body)
        if root and not any(program == root.group(1) for program, _ in asked):
            asked.append((root.group(1), "Mac"))
        with self._lock:
            records = "".join(f'<record program="{p}" component="{c}">{self.answers[p]}</record>'
                              for p, c in asked if p in self.answers)
        return f"<version>{records}</version>".encode()

    def _handler(self):
        publisher = self

        class Handler(QuietHandler):
            def do_GET(self):
                with publisher._lock:
                    body = publisher.documents.get(self.path)
                if body is None:
                    body = publisher.page(self.path)
                    if body is not None:
                        publisher.pages.append(self.path)
                if body is None:
                    publisher.unanswered.append(self.path)
                self.send(200 if body is not None else 404, body or b"")

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0") or 0)
                if self.path.startswith(REPORT_PATH):
                    if length > MAX_REPORT:
                        return self.send(413, b"")
                    publisher.reports.append({"path": self.path, "headers": dict(self.headers),
                                              "body": self.rfile.read(length)})
                    return self.send(200, b"ok")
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
        loopback is allowed, the launcher's pages stay here, crash reports
        come here, and what this stand-in publishes is signed with its own
        key."""
        return {"TARNWELL_UPDATE_URL": self.patch_url, "TARNWELL_ALLOW_PLAIN_HTTP": "1",
                "TARNWELL_VERSION_HOST": self.base, "TARNWELL_LINK_HOST": self.base,
                "TARNWELL_REPORT_SERVICE_URL": self.base + REPORT_PATH,
                "TARNWELL_ARCHIVE_KEY_FILE": str(self.key.public_file)}

    def stop(self):
        self.down()
        for swarm in self.swarms:
            swarm.stop()
        if self.tools_web:
            self.tools_web.stop()


class Control:
    """The serving stand-in's control: a socket in its folder, only its own
    user may use, that takes one release a connection."""
    LIMIT = 4096

    def __init__(self, folder, publisher):
        self.path = Path(folder) / "control.sock"
        publisher_ref = publisher

        class Handler(socketserver.StreamRequestHandler):
            timeout = 30

            def handle(self):
                try:
                    asked = json.loads(self.rfile.readline(Control.LIMIT))
                    line = "released " + publisher_ref.release(str(asked["kind"]), int(asked["build"]),
                                                               bool(asked.get("damaged")))
                except (ValueError, KeyError, TypeError, OSError, subprocess.SubprocessError) as error:
                    line = f"not released: {error}"
                self.wfile.write((line + "\n").encode())

        old = os.umask(0o077)
        try:
            self._server = socketserver.ThreadingUnixStreamServer(str(self.path), Handler)
        finally:
            os.umask(old)
        self._server.daemon_threads = True
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
        self.path.unlink(missing_ok=True)


def ask_release(folder, kind, build, damaged):
    """Asks the stand-in serving folder for a release; answers its line."""
    path = Path(folder) / "publisher" / "control.sock"
    with socket.socket(socket.AF_UNIX) as connection:
        connection.settimeout(600)
        try:
            connection.connect(str(path))
        except OSError:
            raise SystemExit(f"no publisher stand-in serves {folder}: start it with serve or play first")
        connection.sendall((json.dumps({"kind": kind, "build": build, "damaged": damaged}) + "\n").encode())
        return connection.makefile().readline(Control.LIMIT).strip()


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
    parser.add_argument("command", choices=["serve", "play", "release"])
    parser.add_argument("folder", type=Path)
    parser.add_argument("kind", nargs="?", choices=["game", "agent", "launcher"], help="release: what to publish")
    parser.add_argument("build", nargs="?", type=int, help="release: its build number")
    parser.add_argument("--damaged", action="store_true", help="release: a game patch changed after signing")
    parser.add_argument("--bundles", type=Path, default=SOURCE / "build" / "bundles")
    parser.add_argument("--rate", default="2M", help="upload limit of the seeder and the web seed")
    args = parser.parse_args()
    folder = args.folder.resolve()
    if args.command == "release":
        if args.kind is None or args.build is None:
            parser.error("release needs what (game, agent or launcher) and its build number")
        print(ask_release(folder, args.kind, args.build, args.damaged))
        return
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
    control = Control(folder / "publisher", publisher)
    environment = publisher.setup_environment()
    command = [str(setup_executable(args.bundles)), *publisher.setup_options()]
    print("The publisher stand-in serves on %s. The setup program's environment and options:" % publisher.base)
    print("  env " + " ".join(f"{k}={v}" for k, v in environment.items()) + " " +
          " ".join(f"'{c}'" for c in command))
    print(f"Newer builds: {sys.argv[0]} release {args.folder} game|agent|launcher BUILD", flush=True)
    try:
        if args.command == "play":
            environment.update(player_home(folder))
            print("Playing in %s; Ctrl+C ends the stand-in and what the setup started." % environment["HOME"])
            entry = Path(environment["HOME"]) / "Games" / "Ashen Vale" / LAUNCHER_PROGRAM
            print("After the install, what its desktop entry starts opens the launcher again:\n  env " +
                  " ".join(f"'{k}={v}'" for k, v in environment.items()) + f" '{entry}'", flush=True)
            setup = subprocess.Popen(command, env=dict(os.environ, **environment), start_new_session=True)
            # Reaped as soon as it ends: the setup hands over to the launcher and goes.
            threading.Thread(target=lambda: print(f"The setup program ended ({setup.wait()}).", flush=True),
                             daemon=True).start()
        stopping.wait()
    finally:
        if args.command == "play":
            end_programs_below(folder)
        control.stop()
        publisher.stop()


if __name__ == "__main__":
    main()
