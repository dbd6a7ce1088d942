"""The job pipeline as a user meets it: 300 files copied out of source
archives (written by the reference tool) into plain files of an install
folder, checked with md5sum -c; a cancel half-way undoes everything (diff -r
against the state before)."""
import hashlib
import os
import random
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import binary_dir
from installer_support import home, tool  # noqa: F401 (fixtures)

SOURCE = Path(__file__).resolve().parents[2]
KVRREF = SOURCE / "Tests" / "Tools" / "kvrref"
LIMIT = 20971520


def payload(rng, size):
    """Bytes that compress about half, fast to make."""
    block = bytes(rng.getrandbits(8) if i % 2 else 65 + i % 7 for i in range(4096))
    out = (block * (size // len(block) + 1))[:size]
    return out


@pytest.fixture()
def game(tmp_path):
    """Three source archives of 300 files: 150 stored compressed, one of
    exactly the job size limit, one a byte above, one empty. Returns the
    archives and the md5sum list of the tree they install."""
    rng = random.Random(41)
    files = []
    for i in range(300):
        if i == 0:
            size = LIMIT
        elif i == 1:
            size = LIMIT + 1
        elif i == 2:
            size = 0
        else:
            size = int(rng.lognormvariate(9, 1.5)) % 3000000
        folder = "Data\\Level%d" % (i % 7) if i % 3 else "Data"
        files.append(("%s\\file%03d.bin" % (folder, i), payload(rng, size), i % 2 == 0))
    local = tmp_path / "payload"
    local.mkdir()
    archives, sums = [], []
    for a in range(3):
        archive = tmp_path / ("source%d.kvr" % a)
        specs = []
        for i, (name, data, packed) in enumerate(files[a::3]):
            path = local / ("%d-%d" % (a, i))
            path.write_bytes(data)
            specs.append("%s=%s%s" % (path, name, "" if packed else "::plain"))
            sums.append("%s  %s" % (hashlib.md5(data).hexdigest(), name.replace("\\", "/")))
        subprocess.run([sys.executable, str(KVRREF), "create", str(archive), *specs], check=True,
                       stdout=subprocess.DEVNULL)
        archives.append(archive)
    return archives, "\n".join(sums) + "\n"


def copy(tool, archives, install, *extra):
    return subprocess.run([str(tool), "copy", *map(str, archives), "--install", str(install), *extra],
                          capture_output=True, text=True, timeout=240)


def test_three_hundred_files_install_byte_for_byte(tool, home, game, tmp_path):
    archives, sums = game
    install = tmp_path / "install"
    install.mkdir()
    done = copy(tool, archives, install)
    assert done.returncode == 0, done.stderr
    (tmp_path / "sums").write_text(sums)
    check = subprocess.run(["md5sum", "-c", "--quiet", str(tmp_path / "sums")], cwd=install, capture_output=True,
                           text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    found = subprocess.run(["find", ".", "-type", "f"], cwd=install, capture_output=True, text=True, check=True)
    assert len(found.stdout.split()) == 300


def test_a_cancel_half_way_undoes_everything(tool, home, game, tmp_path):
    archives, _ = game
    install = tmp_path / "install"
    (install / "Data").mkdir(parents=True)
    (install / "Data" / "file000.bin").write_bytes(b"the old file")
    (install / "keep.txt").write_text("untouched")
    before = tmp_path / "before"
    shutil.copytree(install, before, symlinks=True)
    done = copy(tool, archives, install, "--cancel-at", "0.5")
    assert done.returncode == 2, done.stderr
    diff = subprocess.run(["diff", "-r", str(before), str(install)], capture_output=True, text=True)
    assert diff.returncode == 0, diff.stdout


def peak_kib(tool, archive, install):
    """The install's peak resident memory as /usr/bin/time -v gives it; the
    sanitizer's quarantine is off so freed buffers do not count."""
    env = dict(os.environ, ASAN_OPTIONS="quarantine_size_mb=0:thread_local_quarantine_size_kb=0")
    done = subprocess.run(["/usr/bin/time", "-v", str(tool), "copy", str(archive), "--install", str(install)],
                          capture_output=True, text=True, timeout=240, env=env)
    assert done.returncode == 0, done.stderr
    line = next(l for l in done.stderr.splitlines() if "Maximum resident set size" in l)
    return int(line.split(":")[1])


def test_peak_memory_stays_flat_whatever_the_payload(tool, home, tmp_path):
    """Chains run ahead only to the high-water mark, so a payload three times
    as large needs no more memory; and what it needs stays under what the
    marks allow (a few hundred chains of two buffers each)."""
    writer = Path(binary_dir()) / "Tests" / "Bench" / "Archive" / "bench_archive_write"
    if not writer.exists():
        pytest.skip("bench_archive_write is not built")
    file_size = 128 << 10
    body = b"".join(b"unit %d health %d\n" % (i, i % 97) for i in range(20000))[:file_size]
    peaks = {}
    for name, count in (("one", 1), ("small", 400), ("large", 1200)):
        tree = tmp_path / name
        for i in range(count):
            folder = tree / ("d%02d" % (i // 100))
            folder.mkdir(parents=True, exist_ok=True)
            (folder / ("f%04d" % i)).write_bytes(body)
        archive = tmp_path / (name + ".kvr")
        subprocess.run([str(writer), str(tree), str(archive), "compressed"], check=True, stdout=subprocess.DEVNULL)
        install = tmp_path / ("install-" + name)
        install.mkdir()
        peaks[name] = peak_kib(tool, archive, install)
    # Chains in flight: up to the high mark in each of the three queues.
    bound = peaks["one"] + 3 * 101 * 2 * file_size // 1024
    assert peaks["large"] <= peaks["small"] + 16 * 1024, peaks
    assert peaks["large"] <= bound, (peaks, bound)
