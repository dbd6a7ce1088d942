"""A power cut right after tarnwell-installer reported success: the stored
values and the files the run installed are on the device, with the folders
it made for them (power_cut.py's model over an strace of the run). make
stress repeats each run more often, so that the syncs' threads meet in
more orders."""
import os
import signal
import subprocess

import pytest

from installer_support import home, make_archive, tool  # noqa: F401 (fixtures)
from power_cut import lost, strace_prefix

RUNS = int(os.environ.get("TARNWELL_STRESS_POWER_CUTS", "1"))


def with_umask():
    os.umask(0o022)


def traced(tool, home, *args):
    trace = home / "trace"
    # The leak check cannot run under a tracer.
    env = {**os.environ, "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
    done = subprocess.run([*strace_prefix(trace), str(tool), *map(str, args)], capture_output=True, text=True,
                          timeout=120, preexec_fn=with_umask, env=env)
    return done, trace.read_text()


@pytest.mark.parametrize("run", range(RUNS))
def test_stored_values_and_their_folders_survive_a_cut_after_success(tool, home, run):
    install = home / "inst"
    install.mkdir()
    listing = home / "list.xml"
    listing.write_text('<multipass_install><pass><target location="user">'
                       f'<registry_key key_name="Tarnwell\\Game{run}" value_name="InstallPath" where="user" '
                       'target_path=""/></target></pass></multipass_install>')
    config = home / "home" / ".config"
    done, trace = traced(tool, home, "run", listing, "--install", install, "--die-after-run")
    assert done.returncode == -signal.SIGKILL, done.stderr
    prefs = list(config.rglob("*.prefs"))
    assert len(prefs) == 1 and str(install) in prefs[0].read_text()
    # The run made the preferences folder below .config: it and the file must reach the device.
    assert lost(trace, prefs) == []
    print(f"cut {run + 1} of {RUNS}: the preferences file and its new folders were on the model device")


@pytest.mark.parametrize("run", range(RUNS))
def test_installed_files_survive_a_cut_after_success(tool, home, run):
    files = {f"Data\\f{i:02d}.bin": f"new {run} {i:02d} ".encode() * (40 + i) for i in range(24)}
    files.update({f"Maps\\m{i}.map": f"map {i}".encode() for i in range(6)})
    archive = make_archive(home / "game.kvr", files)
    install = home / "inst"
    install.mkdir()
    done, trace = traced(tool, home, "copy", archive, "--install", install)
    assert done.returncode == 0, done.stderr
    installed = [install / name.replace("\\", "/") for name in files]
    assert lost(trace, installed) == []
    print(f"cut {run + 1} of {RUNS}: {len(installed)} installed files were on the model device")
