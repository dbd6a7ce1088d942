"""Fixtures of the tests that run tarnwell-installer as a user would."""
from pathlib import Path

import pytest

from conftest import binary_dir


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
