"""A "migratekvr" file list run by tarnwell-installer run --product: the
installed streamed archive of the old version (a partial file) becomes the
new version's in place, against the new archive served from 127.0.0.1 (the
range server) through the manifest "Installer.mfil" of the data folder.
Entries the new archive keeps at the same offset with the same bytes stay and
are marked present without being fetched; the version in the file's trailer
is negated while the migration is unfinished and positive once it is done.
The reference tool makes the archives and reads the migrated file back."""
import json
import os
import random
import signal
import struct
import subprocess
import sys
import time
from pathlib import Path

import pytest

from installer_support import entries, home, kvrref, make_archive, tool  # noqa: F401 (fixtures)

SOURCE = Path(__file__).resolve().parents[2]
RANGESERVER = SOURCE / "Tests" / "Tools" / "rangeserver.py"
CHUNK = 16384
OLD_VERSION, NEW_VERSION = 1, 2


def field_bytes(size):
    return ((size + CHUNK - 1) // CHUNK + 7) // 8


def partial_file(data, version, missing=()):
    """The data, one bit per chunk (the chunks of `missing` clear), the trailer."""
    chunks = (len(data) + CHUNK - 1) // CHUNK
    field = bytearray(field_bytes(len(data)))
    for chunk in range(chunks):
        if chunk not in missing:
            field[chunk // 8] |= 1 << (chunk % 8)
    return data + bytes(field) + b"ptv3" + struct.pack("<IiqI", 3, version, len(data), CHUNK)


def trailer(path):
    """(data size, version) of a partial file."""
    tail = path.read_bytes()[-24:]
    assert tail[:4] == b"ptv3"
    _, version, size, _ = struct.unpack("<IiqI", tail[4:])
    return size, version


def present(path, size):
    data = path.read_bytes()
    field = data[size:size + field_bytes(size)]
    return {c for c in range((size + CHUNK - 1) // CHUNK) if field[c // 8] >> (c % 8) & 1}


def inner_chunks(offset, length):
    return range((offset + CHUNK - 1) // CHUNK, (offset + length) // CHUNK)


def fetched(log):
    """Chunks the server was asked for."""
    chunks = set()
    for line in log.read_text().splitlines() if log.exists() else []:
        method, _, rng = line.split()[:3]
        if method == "GET" and rng.startswith("bytes="):
            first, _, last = rng[len("bytes="):].partition("-")
            chunks.update(range(int(first) // CHUNK, int(last) // CHUNK + 1))
    return chunks


class Server:
    def __init__(self, root, log, *flags):
        self.process = subprocess.Popen([sys.executable, str(RANGESERVER), "--port", "0", "--root", str(root),
                                         "--log", str(log), *flags], stdout=subprocess.PIPE, text=True)
        self.url = "http://127.0.0.1:%d/" % int(self.process.stdout.readline())

    def stop(self):
        self.process.kill()
        self.process.wait(timeout=10)


@pytest.fixture()
def game(tmp_path):
    """The old and new archives, the installed old partial file and the run's data folder."""
    rng = random.Random(11)
    body = {name: bytes(rng.getrandbits(8) for _ in range(size))
            for name, size in (("Movies\\intro.bik", 70000), ("Movies\\same.bik", 40000),
                               ("Movies\\changed.bik", 50000), ("Movies\\tail.bik", 40000),
                               ("Movies\\new.bik", 20000))}
    changed = bytes(rng.getrandbits(8) for _ in range(50000))
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    names = list(body)
    old = tmp_path / "old.kvr"
    make_archive(old, [(n, body[n]) for n in names[:4]], scratch)
    www = tmp_path / "www"
    www.mkdir()
    new = www / "game.kvr"
    make_archive(new, [(n, changed if n == "Movies\\changed.bik" else body[n]) for n in names], scratch)
    layout = entries(new)
    assert all(entries(old)[n][0] == layout[n][0] for n in names[:4]), "the entries keep their offsets"

    install = tmp_path / "install"
    install.mkdir()
    target = install / "game.kvr"
    # One chunk of "same" never arrived: that entry is not kept although it did not change.
    same = inner_chunks(*layout["Movies\\same.bik"])
    target.write_bytes(partial_file(old.read_bytes(), OLD_VERSION, missing={same[0]}))

    data = tmp_path / "data"
    data.mkdir()
    (data / "Installer").write_text("")
    (data / "ProductDefs.xml").write_text("<product_defs>ProductCode av\n</product_defs>")
    (data / "Localization.xml").write_text("<localization>InstallSuccessful Done.\n</localization>")
    (data / "ProductData.xml").write_text("<product_data>ProductName Game\n</product_data>")
    size = new.stat().st_size
    # The changed entry can be made from a local archive: it is copied in after the kept ranges are marked.
    local = tmp_path / "local.kvr"
    make_archive(local, [("Movies\\changed.bik", changed)], scratch)
    (data / "InstallerFileList.xml").write_text(
        '<multipass_install><pass><archive origin="root" path="%s"><repack_into type="migratekvr" container="%s" '
        'size="%d" kvrcopy="true"></repack_into></archive></pass></multipass_install>'
        % (str(local).replace("/", "\\"), str(target).replace("/", "\\"), size))
    return {"body": body, "changed": changed, "new": new, "www": www, "size": size, "layout": layout,
            "install": install, "target": target, "data": data, "log": tmp_path / "requests.log"}


def write_manifest(game, server):
    (game["data"] / "Installer.mfil").write_text(
        "server=s1\n\tlocation=%s\nfile=%s\n\tname=game.kvr\n\tsize=%d\n\tfileversion=%d\n"
        % (server.url, game["target"], game["size"], NEW_VERSION))


def run_command(tool, game):
    return [str(tool), "run", "--product", "av", "--arg", "1=%s" % (game["data"] / "Installer"),
            "--arg", "17=%s" % game["install"]]


def migrate(tool, game, server):
    write_manifest(game, server)
    done = subprocess.run(run_command(tool, game), capture_output=True, text=True, timeout=120)
    # The board comes last; a preallocation through the admin command logs a line before it.
    board = done.stdout if done.stdout.startswith("{") else done.stdout[done.stdout.index("\n{") + 1:]
    return done.returncode, json.loads(board)


def test_kept_entries_stay_in_place_and_the_rest_is_left_for_streaming(tool, home, game):
    server = Server(game["www"], game["log"])
    try:
        rc, board = migrate(tool, game, server)
    finally:
        server.stop()
    assert (rc, board["result"]) == (0, 0), board["errorMessage"]
    target, size, layout = game["target"], game["size"], game["layout"]
    assert target.stat().st_size == size + field_bytes(size) + 24
    assert trailer(target) == (size, NEW_VERSION)
    # The new header and tables were fetched into the file: the reference tool reads the kept entries.
    assert "archive_size=%d" % size in kvrref("info", target)
    for name in ("Movies\\intro.bik", "Movies\\tail.bik"):
        assert kvrref("cat", target, name, binary=True) == game["body"][name], name
    have, asked = present(target, size), fetched(game["log"])
    for name in ("Movies\\intro.bik", "Movies\\tail.bik", "Movies\\changed.bik"):
        inner = set(inner_chunks(*layout[name]))
        assert inner and inner <= have, name
        assert not inner & asked, "%s was fetched" % name
    for name in ("Movies\\same.bik", "Movies\\new.bik"):
        assert not set(inner_chunks(*layout[name])) & have, "%s is marked present" % name
    # Every chunk marked present holds the new archive's bytes.
    new, data = game["new"].read_bytes(), target.read_bytes()
    for chunk in have:
        assert data[chunk * CHUNK:min((chunk + 1) * CHUNK, size)] == new[chunk * CHUNK:(chunk + 1) * CHUNK], chunk

    # Migrated already: a second run leaves the file as it is (not even rewritten with the
    # same bytes) and asks the server nothing.
    before, requests = target.read_bytes(), game["log"].read_text()
    stamp = 1_000_000_000_000_000_000
    os.utime(target, ns=(stamp, stamp))
    server = Server(game["www"], game["log"])
    try:
        rc, board = migrate(tool, game, server)
        assert (rc, board["result"]) == (0, 0), board["errorMessage"]
        assert target.read_bytes() == before
        assert target.stat().st_mtime_ns == stamp
        assert game["log"].read_text() == requests
        # A reader of the entries left behind gets them streamed into the file, which
        # then reads back as the new archive.
        read_through_streaming(tool, game, ("Movies\\same.bik", "Movies\\new.bik"))
    finally:
        server.stop()
    expected = dict(game["body"], **{"Movies\\changed.bik": game["changed"]})
    for name, body in expected.items():
        assert kvrref("cat", target, name, binary=True) == body, name


def read_through_streaming(tool, game, names, out_name="out"):
    out = game["install"].parent / out_name
    out.mkdir()
    listing = game["install"].parent / "copy.xml"
    listing.write_text('<install><target location="user"><archive origin="root" path="%s">'
                       '<repack_into type="file" conflict="replace">%s</repack_into></archive></target></install>'
                       % (str(game["target"]).replace("/", "\\"),
                          "".join('<repack input0="%s" size="%d"/>' % (n, game["layout"][n][1]) for n in names)))
    done = subprocess.run([str(tool), "run", str(listing), "--install", str(out), "--streaming",
                           str(game["data"] / "Installer.mfil")], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr


def test_a_missing_file_is_made_at_full_size_and_migrated(tool, home, game):
    game["target"].unlink()
    server = Server(game["www"], game["log"])
    try:
        rc, board = migrate(tool, game, server)
    finally:
        server.stop()
    assert (rc, board["result"]) == (0, 0), board["errorMessage"]
    size = game["size"]
    assert game["target"].stat().st_size == size + field_bytes(size) + 24
    assert trailer(game["target"]) == (size, NEW_VERSION)
    assert "archive_size=%d" % size in kvrref("info", game["target"])


def test_an_interrupted_migration_keeps_the_negated_version_and_is_done_again(tool, home, game):
    server = Server(game["www"], game["log"], "--not-found", "/game.kvr")
    try:
        rc, board = migrate(tool, game, server)
    finally:
        server.stop()
    assert (rc, board["result"]) == (1, 1)
    assert "game.kvr" in board["errorMessage"], board
    target, size = game["target"], game["size"]
    assert trailer(target) == (size, -NEW_VERSION)
    assert target.stat().st_size == size + field_bytes(size) + 24

    server = Server(game["www"], game["log"])
    try:
        rc, board = migrate(tool, game, server)
    finally:
        server.stop()
    assert (rc, board["result"]) == (0, 0), board["errorMessage"]
    assert trailer(target) == (size, NEW_VERSION)
    assert "archive_size=%d" % size in kvrref("info", target)


SLOW_MS = 2000


def negated(game, log=None):
    """Whether the target's trailer already carries the negated new version."""
    with open(game["target"], "rb") as f:
        f.seek(0, os.SEEK_END)
        if f.tell() < 24:
            return False
        f.seek(-24, os.SEEK_END)
        tail = f.read(24)
    return tail[:4] == b"ptv3" and struct.unpack("<IiqI", tail[4:])[1:3] == (-NEW_VERSION, game["size"])


def kill_midway(tool, game, moment):
    """A migration against a slow server, SIGKILLed as soon as `moment` holds."""
    log = game["log"].with_name("killed.log")
    server = Server(game["www"], log, "--delay", "/game.kvr:%d" % SLOW_MS)
    try:
        write_manifest(game, server)
        run = subprocess.Popen(run_command(tool, game), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not moment(game, log) and run.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        alive = run.poll() is None
        run.send_signal(signal.SIGKILL)
        run.wait(timeout=10)
        assert alive and moment(game, log), "the migration was not caught mid-way"
    finally:
        server.stop()


def finished_archive(tool, game, out_name):
    """Migrates, streams the entries left behind into the file, checks it and gives
    (trailer, MD5 of every entry)."""
    server = Server(game["www"], game["log"])
    try:
        rc, board = migrate(tool, game, server)
        assert (rc, board["result"]) == (0, 0), board["errorMessage"]
        read_through_streaming(tool, game, sorted(game["layout"]), out_name)
    finally:
        server.stop()
    kvrref("verify", game["target"])
    return trailer(game["target"]), kvrref("md5", game["target"])


KILL_MOMENTS = {
    # The trailer is negated and the bit field new; the header's fetch is under way.
    "fetching the header": negated,
    # The new header is in the file; the tables' fetch is under way.
    "fetching the tables": lambda game, log: len(fetched(log)) > 0,
}


@pytest.mark.parametrize("moment", sorted(KILL_MOMENTS))
def test_a_migration_killed_midway_and_run_again_ends_as_an_uninterrupted_one(tool, home, game, moment):
    old = game["target"].read_bytes()
    expected = dict(game["body"], **{"Movies\\changed.bik": game["changed"]})
    reference = finished_archive(tool, game, "out-reference")
    for name, body in expected.items():
        assert kvrref("cat", game["target"], name, binary=True) == body, name

    game["target"].write_bytes(old)
    kill_midway(tool, game, KILL_MOMENTS[moment])
    assert negated(game), "an unfinished migration keeps the negated version"
    assert finished_archive(tool, game, "out-again") == reference
