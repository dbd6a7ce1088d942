"""Fixtures of the tests that run tarnwell-installer as a user would, and the
reference tool's archive helpers they share."""
import subprocess
import sys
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


def make_archive(path, files, scratch):
    """Files stored as they are ("plain"), so a raw block copy gives their bytes."""
    specs = []
    for i, (name, data) in enumerate(files):
        part = scratch / ("%s-%d" % (path.stem, i))
        part.write_bytes(data)
        specs.append("%s=%s::plain" % (part, name))
    kvrref("create", path, *specs)


def entries(archive):
    """Name -> (offset, stored size) as the reference tool lists them."""
    out = {}
    for line in kvrref("ls", "-l", archive).splitlines():
        _, _, _, stored, offset, name = line.split(None, 5)
        out[name] = (int(offset, 0), int(stored))
    return out
