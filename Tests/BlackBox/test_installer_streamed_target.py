"""A "streamkvr" file list run by tarnwell-installer against a streaming
manifest whose archive is served from 127.0.0.1 (the range server): the run
makes the partial archive at its full size, fills the entries a local archive
holds from there, and leaves the others missing; a later run that reads a
missing entry out of the partial archive streams it on demand. The
reference tool makes the archives and gives the offsets."""
import random
import subprocess
import sys
from pathlib import Path

import pytest

from installer_support import entries, home, kvrref, make_archive, tool  # noqa: F401 (fixtures)

SOURCE = Path(__file__).resolve().parents[2]
RANGESERVER = SOURCE / "Tests" / "Tools" / "rangeserver.py"
CHUNK = 16384


def backslashes(path):
    return str(path).replace("/", "\\")


@pytest.fixture()
def served(tmp_path):
    """The range server over www/, stopped at the end; yields (url, log path)."""
    www = tmp_path / "www"
    www.mkdir()
    log = tmp_path / "requests.log"
    server = subprocess.Popen([sys.executable, str(RANGESERVER), "--port", "0", "--root", str(www), "--log",
                               str(log)], stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline())
        yield www, "http://127.0.0.1:%d/" % port, log
    finally:
        server.kill()
        server.wait(timeout=10)


def requested(log):
    """The byte ranges the server was asked for (inclusive ends)."""
    ranges = []
    for line in log.read_text().splitlines() if log.exists() else []:
        method, _, rng = line.split()[:3]
        if method == "GET" and rng.startswith("bytes="):
            first, _, last = rng[len("bytes="):].partition("-")
            ranges.append((int(first), int(last)))
    return ranges


def run(tool, listing, install, manifest):
    return subprocess.run([str(tool), "run", str(listing), "--install", str(install), "--streaming", str(manifest)],
                          capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("kvrcopy,passes", [("true", False), ("false", False), ("true", True)])
def test_a_streamed_archive_is_filled_from_local_data_and_streams_the_rest(tool, home, served, tmp_path, kvrcopy,
                                                                         passes):
    """With "kvrcopy" the stored blocks are copied raw, else read and packed
    again (films stay unpacked either way, so the bytes are the same). In a
    pass the ledger makes the file empty first and the run preallocates it."""
    www, url, log = served
    rng = random.Random(7)
    body = {name: bytes(rng.getrandbits(8) for _ in range(size))
            for name, size in (("Movies\\intro.bik", 70000), ("Movies\\missing.bik", 90000),
                               ("Movies\\outro.bik", 50000), ("Movies\\credits.bik", 3000))}
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    make_archive(www / "new.kvr", list(body.items()), scratch)
    local = tmp_path / "local.kvr"
    make_archive(local, [(n, body[n]) for n in ("Movies\\outro.bik", "Movies\\intro.bik")], scratch)
    size = (www / "new.kvr").stat().st_size
    layout = entries(www / "new.kvr")

    install = tmp_path / "install"
    install.mkdir()
    target = install / "game.kvr"
    manifest = tmp_path / "manifest.txt"
    manifest.write_text("server=s1\n\tlocation=%s\nfile=%s\n\tname=new.kvr\n\tsize=%d\n" % (url, target, size))
    listing = tmp_path / "list.xml"
    body_xml = ('<archive origin="root" path="%s"><repack_into type="streamkvr" container="%s" size="%d" '
                'kvrcopy="%s" conflict="replace"></repack_into></archive>'
                % (backslashes(local), backslashes(target), size, kvrcopy))
    listing.write_text("<multipass_install><pass>%s</pass></multipass_install>" % body_xml if passes
                       else "<install>%s</install>" % body_xml)

    done = run(tool, listing, install, manifest)
    assert done.returncode == 0, done.stdout + done.stderr
    assert sorted(p.name for p in install.iterdir()) == ["game.kvr"]

    # The partial file: the data, one bit per chunk, the trailer.
    chunks = (size + CHUNK - 1) // CHUNK
    data = target.read_bytes()
    assert len(data) == size + (chunks + 7) // 8 + 24
    for name in ("Movies\\intro.bik", "Movies\\outro.bik"):
        offset, stored = layout[name]
        assert data[offset:offset + stored] == body[name], name
    offset, stored = layout["Movies\\missing.bik"]
    inner = range((offset + CHUNK - 1) // CHUNK, (offset + stored) // CHUNK)
    assert len(inner) > 0
    for chunk in inner:
        assert not any(data[chunk * CHUNK:(chunk + 1) * CHUNK]), "chunk %d is there" % chunk
        assert not any(first <= chunk * CHUNK <= last for first, last in requested(log)), "chunk %d fetched" % chunk
    for name in ("Movies\\intro.bik", "Movies\\outro.bik"):
        start, length = layout[name]
        for chunk in range((start + CHUNK - 1) // CHUNK, (start + length) // CHUNK):
            assert not any(first <= chunk * CHUNK + 1 <= last for first, last in requested(log)), name

    # A later reader of the missing entry gets it streamed into the partial archive.
    out = tmp_path / "out"
    out.mkdir()
    copy = tmp_path / "copy.xml"
    copy.write_text('<install><target location="user"><archive origin="root" path="%s">'
                    '<repack_into type="file" conflict="replace"><repack input0="Movies\\missing.bik" size="%d"/>'
                    '</repack_into></archive></target></install>'
                    % (backslashes(target), len(body["Movies\\missing.bik"])))
    done = run(tool, copy, out, manifest)
    assert done.returncode == 0, done.stdout + done.stderr
    copied = list(out.rglob("missing.bik"))
    assert len(copied) == 1, list(out.rglob("*"))
    assert copied[0].read_bytes() == body["Movies\\missing.bik"]
    assert any(first <= inner[0] * CHUNK <= last for first, last in requested(log))
    data = target.read_bytes()
    assert data[offset:offset + stored] == body["Movies\\missing.bik"]
