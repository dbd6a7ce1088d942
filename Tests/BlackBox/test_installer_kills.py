"""tarnwell-installer copy killed at any moment of a run that replaces an
installed game, and what the next run makes of it: every name is there after
each kill (old or new bytes), the next run removes the working names the
killed one left and nothing else, files reach the disk before their names
do (strace as the oracle), stored values are written before success is
reported, and modes follow what a file is."""
import os
import random
import re
import signal
import subprocess
import time
from pathlib import Path

import pytest

from conftest import wait_until
from installer_support import home, make_archive, tool  # noqa: F401 (fixtures)
from power_cut import whole_calls

KILLS = int(os.environ.get("TARNWELL_STRESS_INSTALLER_KILLS", "8"))
WORKING = re.compile(r"\.(temp|Trash)$")


def with_umask():
    os.umask(0o022)


def version(tag):
    files = {f"Data\\f{i:02d}.bin": f"{tag} {i:02d} ".encode() * (50 + i) for i in range(24)}
    files.update({f"Maps\\m{i}.map": f"{tag} map {i}".encode() for i in range(6)})
    return files


@pytest.fixture()
def game(tmp_path):
    old, new = version("old"), version("new")
    new["Data\\added.bin"] = b"added"
    return (make_archive(tmp_path / "old.kvr", old), make_archive(tmp_path / "new.kvr", new),
            {k.replace("\\", "/"): v for k, v in old.items()}, {k.replace("\\", "/"): v for k, v in new.items()})


def copy(tool, archive, install, prefix=()):
    # The leak check cannot run under a tracer.
    env = {**os.environ, "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"} if prefix else None
    return subprocess.Popen([*prefix, str(tool), "copy", str(archive), "--install", str(install)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, preexec_fn=with_umask, env=env)


def finish(run):
    _, err = run.communicate(timeout=120)
    return run.returncode, err


def names(install):
    return sorted(str(p.relative_to(install)) for p in install.rglob("*"))


def traced_installer(strace, tool):
    """The installer strace runs, once it is there: the descendant of strace
    that is the installer's program (strace's own short-lived probes are
    children of it too)."""
    def find():
        pending = [strace.pid]
        while pending:
            pid = pending.pop()
            try:
                if pid != strace.pid and os.readlink(f"/proc/{pid}/exe") == os.path.realpath(tool):
                    return pid
                for task in Path(f"/proc/{pid}/task").iterdir():
                    pending.extend(int(c) for c in (task / "children").read_text().split())
            except OSError:
                continue  # a probe that has ended meanwhile
        return None
    found = wait_until(find, 30, step=0.005)
    assert found, "the traced installer did not start"
    return found


def slowed_renames(trace):
    """strace, every rename slowed so that kills land in the commit as
    often as elsewhere, each one written to `trace` once done."""
    return ("strace", "-f", "-qq", "-o", str(trace), "-e", "trace=renameat2,rename,renameat",
            "-e", "inject=renameat2,rename,renameat:delay_exit=15000")


def renames_done(trace):
    return sum(1 for line in trace.read_text().splitlines() if "= 0" in line) if trace.exists() else 0


def kill_when(run, tool, ready, deadline):
    """SIGKILL for the traced installer once `ready()` holds (or at the
    deadline); whether the kill met the installer still running."""
    child = traced_installer(run, tool)
    wait_until(lambda: ready() or run.poll() is not None, max(0.0, deadline - time.monotonic()), step=0.002)
    try:
        os.kill(child, signal.SIGKILL)
    except ProcessLookupError:
        pass
    finish(run)
    # strace ends by the signal that ended the program it traced.
    return run.returncode == -signal.SIGKILL


def test_a_run_killed_anywhere_leaves_every_name_and_the_next_run_clears_its_working_names(tool, home, game):
    old_archive, new_archive, old, new = game
    install, trace = home / "inst", home / "trace"
    install.mkdir()
    assert finish(copy(tool, old_archive, install))[0] == 0
    # A name of the user's that looks like a working name is not the run's to remove.
    (install / "Data" / "notes.temp").write_text("mine")
    scratch = home / "scratch"
    scratch.mkdir()
    assert finish(copy(tool, old_archive, scratch))[0] == 0
    started = time.monotonic()
    assert finish(copy(tool, new_archive, scratch, prefix=slowed_renames(trace)))[0] == 0
    span, commit = time.monotonic() - started, renames_done(trace)
    rng = random.Random(65)
    left = landed = tries = 0
    # A kill aimed at a moment after the run ended meets nothing: the run
    # is made again until the meant number landed, within a bound.
    while landed < KILLS and tries < 3 * KILLS:
        tries += 1
        trace.unlink(missing_ok=True)
        run = copy(tool, new_archive, install, prefix=slowed_renames(trace))
        # Every other kill aimed between two renames of the commit, the rest at any moment.
        after = rng.randint(1, commit - 1)
        at = time.monotonic() + rng.uniform(0.0, span)
        aimed = (lambda: renames_done(trace) >= after) if landed % 2 == 0 else (lambda: time.monotonic() >= at)
        landed += kill_when(run, tool, aimed, time.monotonic() + 60)
        for name, data in old.items():
            got = (install / name).read_bytes()
            assert got in (data, new[name]), f"kill {landed}: {name} holds {got[:20]!r}"
        left += sum(1 for n in names(install) if WORKING.search(n) and n != "Data/notes.temp")
    print(f"{landed} of {KILLS} kills landed in {tries} runs")
    assert landed == KILLS, f"only {landed} of {KILLS} kills met the installer running ({tries} runs)"
    code, err = finish(copy(tool, new_archive, install))
    assert code == 0, err
    expected = sorted(set(new) | {"Data", "Maps", "Data/notes.temp"})
    assert names(install) == expected
    assert all((install / n).read_bytes() == data for n, data in new.items())
    assert (install / "Data" / "notes.temp").read_text() == "mine"
    assert not (home / ".inst.working").exists()
    print(f"{landed} kills, {left} working names seen after them, none after the next run")


SYSCALL = re.compile(r"^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+)")
FD_PATH = re.compile(r"^-?\d+<([^>]*)>")


def renamed_names(args):
    """(from, to) full paths of a renameat2 line printed with -y."""
    parts = re.findall(r'(\d+<([^>]*)>|"([^"]*)")', args)
    dirs = [p[1] for p in parts if p[1]]
    leaves = [p[2] for p in parts if p[2]]
    return os.path.join(dirs[0], leaves[0]), os.path.join(dirs[1], leaves[1])


def test_files_are_synced_before_their_rename_and_folders_after(tool, home, game):
    old_archive, new_archive, old, new = game
    install = home / "inst"
    install.mkdir()
    assert finish(copy(tool, old_archive, install))[0] == 0
    trace = home / "trace"
    prefix = ("strace", "-f", "-qq", "-y", "-o", str(trace), "-e", "trace=fsync,fdatasync,renameat2,rename,exit_group")
    assert finish(copy(tool, new_archive, install, prefix=prefix))[0] == 0
    synced, renames, folder_syncs = set(), [], []
    for line in whole_calls(trace.read_text()):
        m = SYSCALL.match(line)
        if not m or int(m.group(3)) < 0:
            continue
        call, args = m.group(1), m.group(2)
        if call in ("fsync", "fdatasync"):
            path = FD_PATH.match(args).group(1)
            synced.add(path)
            folder_syncs.append((len(renames), path))
        elif call == "renameat2":
            renames.append(renamed_names(args))
    committed = [(a, b) for a, b in renames if b.startswith(str(install)) and not b.endswith(".working")]
    assert len(committed) >= len(new), renames
    for source, target in committed:
        if os.path.basename(target) in ("Data", "Maps") or not os.path.basename(source).endswith(".temp"):
            continue
        assert source in synced, f"{source} renamed to {target} unsynced"
    after_last = {path for at, path in folder_syncs if at == len(renames)}
    assert {str(install / "Data"), str(install / "Maps")} <= after_last, folder_syncs[-10:]


def test_a_run_killed_once_it_succeeded_has_written_its_stored_values(tool, home):
    install = home / "inst"
    install.mkdir()
    listing = home / "list.xml"
    listing.write_text('<multipass_install><pass><target location="user">'
                       '<registry_key key_name="Tarnwell\\Game" value_name="InstallPath" where="user" target_path=""/>'
                       '</target></pass></multipass_install>')
    done = subprocess.run([str(tool), "run", str(listing), "--install", str(install), "--die-after-run"],
                          capture_output=True, text=True, timeout=60, preexec_fn=with_umask)
    assert done.returncode == -signal.SIGKILL, done.stderr
    prefs = list((home / "home").rglob("*.prefs"))
    assert [p.name for p in prefs] == ["com.tarnwell.Tarnwell.prefs"]
    assert str(install) in prefs[0].read_text()


def test_modes_follow_what_a_file_is(tool, home, tmp_path):
    install = home / "inst"
    install.mkdir()
    (install / "settings.cfg").write_text("old")
    (install / "settings.cfg").chmod(0o600)
    (install / "tool.sh").write_text("#!/bin/sh\n")
    (install / "tool.sh").chmod(0o750)
    archive = make_archive(tmp_path / "modes.kvr", {
        "settings.cfg": "new", "tool.sh": "#!/bin/sh\necho new\n", "Game": b"\x7fELF\x02\x01\x01" + bytes(60),
        "Game.app\\Contents\\MacOS\\Game": b"\xcf\xfa\xed\xfe" + bytes(60), "run.sh": "#!/bin/sh\n",
        "Tool.app\\Contents\\MacOS\\Tool": "launched", "Tool.app\\Contents\\Info.plist": "<plist/>",
        "texture.dds": "DDS data", "short": "#"})
    code, err = finish(copy(tool, archive, install))
    assert code == 0, err
    modes = {n: (install / n).stat().st_mode & 0o7777 for n in names(install) if (install / n).is_file()}
    assert modes == {"settings.cfg": 0o600, "tool.sh": 0o750, "Game": 0o755, "Game.app/Contents/MacOS/Game": 0o755,
                     "run.sh": 0o755, "texture.dds": 0o644, "short": 0o644,
                     "Tool.app/Contents/MacOS/Tool": 0o755, "Tool.app/Contents/Info.plist": 0o644}


def at_path(args):
    """The full path a *at call names: its folder's descriptor (printed with -y) and the name."""
    found = re.match(r'(?:-?\d+|AT_FDCWD)<([^>]*)>, "([^"]*)"', args)
    return os.path.join(found.group(1), found.group(2)) if found else None


def test_each_replaced_file_is_one_exchange_and_the_journal_is_on_disk_before_any_working_name(tool, home, game):
    old_archive, new_archive, old, new = game
    install = home / "inst"
    install.mkdir()
    assert finish(copy(tool, old_archive, install))[0] == 0
    # The old file's sidecar goes with it; the new one has none.
    (install / "Data" / "._f03.bin").write_text("old fork")
    trace = home / "trace"
    prefix = ("strace", "-f", "-qq", "-y", "-o", str(trace),
              "-e", "trace=fsync,fdatasync,renameat2,rename,renameat,openat,mkdirat")
    code, err = finish(copy(tool, new_archive, install, prefix=prefix))
    assert code == 0, err
    journal = str(home / ".inst.working")
    inside = str(install) + "/"
    journal_synced = made = None
    touching = {str(install / name): [] for name in old}
    for at, line in enumerate(whole_calls(trace.read_text())):
        m = SYSCALL.match(line)
        if not m or int(m.group(3)) < 0:
            continue
        call, args = m.group(1), m.group(2)
        if call in ("fsync", "fdatasync") and FD_PATH.match(args).group(1) == journal and journal_synced is None:
            journal_synced = at
        elif (call == "mkdirat" or call == "openat" and "O_CREAT" in args) and made is None:
            path = at_path(args)
            made = at if path and path.startswith(inside) else None
        elif call in ("rename", "renameat"):
            pytest.fail(f"a rename without a flag: {line}")
        elif call == "renameat2":
            source, target = renamed_names(args)
            for name in (source, target):
                if name in touching:
                    touching[name].append("RENAME_EXCHANGE" in args)
    if any(exchanged == [] for exchanged in touching.values()):
        pytest.fail(f"a replaced file was not renamed: {touching}")
    assert all(steps == [True] for steps in touching.values()), touching
    assert made is not None and journal_synced is not None and journal_synced < made, (journal_synced, made)
    assert not os.path.lexists(install / "Data" / "._f03.bin")
    assert all((install / n).read_bytes() == data for n, data in new.items())
