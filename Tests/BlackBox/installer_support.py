"""Fixtures of the tests that run tarnwell-installer as a user would, and the
reference tool's archive helpers they share."""
import contextlib
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

from conftest import binary_dir

KVRREF = Path(__file__).resolve().parents[1] / "Tools" / "kvrref"


@pytest.fixture()
def tool():
    path = Path(binary_dir()) / "tools" / "tarnwell-installer"
    if not path.exists():
        pytest.skip("tarnwell-installer is not built")
    return path


@pytest.fixture()
def home(tmp_path, monkeypatch):
    """HOME, the XDG folders and the installer's temporary base inside the test's folder."""
    for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "home/.local/share"), ("XDG_CONFIG_HOME", "home/.config"),
                      ("TARNWELL_TMP_DIR", "tmp")):
        (tmp_path / sub).mkdir(parents=True, exist_ok=True)
        monkeypatch.setenv(name, str(tmp_path / sub))
    return tmp_path


def kvrref(*args, binary=False):
    return subprocess.run([sys.executable, str(KVRREF), *map(str, args)], check=True, capture_output=True,
                          text=not binary, timeout=60).stdout


def make_archive(path, files, scratch=None, method="plain"):
    """An archive written by the reference tool. files: (name, bytes or text)
    pairs or a dict; method: how each file is stored ("plain": as it is, so
    a raw block copy gives its bytes), None for the tool's default. The parts
    go to scratch, or to a temporary folder removed afterwards."""
    items = files.items() if isinstance(files, dict) else files
    with tempfile.TemporaryDirectory() if scratch is None else contextlib.nullcontext(scratch) as where:
        specs = []
        for i, (name, data) in enumerate(items):
            part = Path(where) / ("%s-%d" % (path.stem, i))
            part.write_bytes(data.encode() if isinstance(data, str) else data)
            specs.append(f"{part}={name}" + (f"::{method}" if method else ""))
        path.parent.mkdir(parents=True, exist_ok=True)
        kvrref("create", path, *specs)
    return path


def entries(archive):
    """Name -> (offset, stored size) as the reference tool lists them."""
    out = {}
    for line in kvrref("ls", "-l", archive).splitlines():
        _, _, _, stored, offset, name = line.split(None, 5)
        out[name] = (int(offset, 0), int(stored))
    return out
