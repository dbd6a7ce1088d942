"""tarnwell-installer run as a user runs it: file lists that create, replace
and delete, with find, diff, xmllint, strace and pcre2grep as the oracles."""
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from installer_support import home, make_archive, tool  # noqa: F401 (fixtures)


def with_umask():
    os.umask(0o022)


def run(tool, listing, install, *extra, prefix=()):
    return subprocess.run([*prefix, str(tool), "run", str(listing), "--install", str(install), *extra],
                          capture_output=True, text=True, timeout=60, preexec_fn=with_umask)


def write_list(tmp_path, body, name="list.xml"):
    path = tmp_path / name
    path.write_text("<multipass_install>" + body + "</multipass_install>")
    return path


def tree(install):
    done = subprocess.run(["find", ".", "-printf", "%y %m %p\n"], cwd=install, capture_output=True, text=True,
                          check=True)
    return sorted(done.stdout.splitlines())


def user(*elements):
    return '<pass><target location="user">' + "".join(elements) + "</target></pass>"


# (name, files before, list body, listing after)
CASES = [
    ("create folders", {}, user('<create_folder path="data\\maps"/>', '<create_folder path="logs"/>'),
     ["d 755 .", "d 755 ./data", "d 755 ./data/maps", "d 755 ./logs"]),
    ("replace a folder's contents", {"data/old.txt": "old", "data/sub/deep.txt": "deep", "keep.txt": "k"},
     user('<create_folder path="data" conflict="replace"/>'),
     ["d 755 .", "d 755 ./data", "f 644 ./keep.txt"]),
    ("delete a file", {"a.txt": "a", "b.txt": "b"}, user('<delete path="a.txt"/>', '<delete path="none" optional="1"/>'),
     ["d 755 .", "f 644 ./b.txt"]),
    ("delete a folder", {"d/x": "x"}, user('<delete path="d" type="recursive_folder"/>'), ["d 755 ."]),
    ("shortcut", {"game": "#!"}, user('<create_shortcut path="game" origin="user" shortcut_name="Play"/>'),
     ["d 755 .", "f 644 ./game", "l 777 ./Play"]),
    ("uninstall data over two passes", {},
     user('<create_folder path="data" uninstall="recursive" option_message="Keep &quot;saves&quot; &amp; &lt;more&gt;?"/>',
          '<create_uninstall_data path="Uninstall.xml"/>')
     + user('<create_folder path="more"/>', '<update_uninstall_data path="Uninstall.xml"/>'),
     ["d 755 .", "d 755 ./data", "d 755 ./more", "f 644 ./Uninstall.xml"]),
]


def plant(install, files):
    install.mkdir(parents=True, exist_ok=True)
    for rel, text in files.items():
        (install / rel).parent.mkdir(parents=True, exist_ok=True)
        (install / rel).write_text(text)


@pytest.mark.parametrize("name,before,body,after", CASES, ids=[c[0] for c in CASES])
def test_lists_leave_the_expected_tree(tool, home, name, before, body, after):
    install = home / "inst"
    plant(install, before)
    done = run(tool, write_list(home, body), install)
    assert done.returncode == 0, done.stderr
    assert tree(install) == after
    if (install / "Play").is_symlink():
        assert os.readlink(install / "Play") == str(install / "game")
    if (install / "Uninstall.xml").exists():
        subprocess.run(["xmllint", "--noout", str(install / "Uninstall.xml")], check=True)
        text = (install / "Uninstall.xml").read_text()
        assert 'option_message="Keep &quot;saves&quot; &amp; &lt;more&gt;?"' in text
        assert text.count(f'<uninstall_folder path="{install}/more"') == 1


@pytest.mark.parametrize("mask", [0o000, 0o002, 0o022])
def test_nothing_made_is_writable_by_others_at_any_umask(tool, home, mask):
    archive = make_archive(home / "data.kvr", {"readme.txt": "text", "tool.sh": "#!/bin/sh\n"})
    body = ('<pass><target location="user"><create_folder path="data\\maps"/>'
            f'<archive origin="root" path="{archive}">'
            '<copy from="readme.txt" to="docs\\deep\\readme.txt" size="4"/>'
            '<copy from="tool.sh" to="bin\\tool.sh" size="10"/></archive>'
            '<create_uninstall_data path="Uninstall.xml"/></target></pass>')
    install = home / "inst"
    install.mkdir(mode=0o755)
    done = subprocess.run([str(tool), "run", str(write_list(home, body)), "--install", str(install)],
                          capture_output=True, text=True, timeout=60, preexec_fn=lambda: os.umask(mask))
    assert done.returncode == 0, done.stderr
    assert tree(install) == ["d 755 .", "d 755 ./bin", "d 755 ./data", "d 755 ./data/maps", "d 755 ./docs",
                             "d 755 ./docs/deep", "f 644 ./Uninstall.xml", "f 644 ./docs/deep/readme.txt",
                             "f 755 ./bin/tool.sh"]


REPLACING = user('<create_folder path="data" conflict="replace"/>', '<create_folder path="new"/>',
                 '<delete path="a.txt"/>', '<update_uninstall_data path="Uninstall.xml"/>')
OLD_FILES = {"data/old.txt": "old", "a.txt": "a",
             "Uninstall.xml": '<?xml version="1.0" encoding="UTF-8"?>\n<uninstall product="p">\n</uninstall>\n'}


@pytest.mark.parametrize("phase", ["conflictcheck", "preflight", "execute", "commit"])
def test_failure_before_the_commit_leaves_the_old_tree(tool, home, phase):
    install, snapshot = home / "inst", home / "snapshot"
    plant(install, OLD_FILES)
    shutil.copytree(install, snapshot, symlinks=True)
    done = run(tool, write_list(home, REPLACING), install, "--fail-phase", phase)
    assert done.returncode == 1
    subprocess.run(["diff", "-r", "--no-dereference", str(snapshot), str(install)], check=True)
    if phase == "commit":
        assert "(ConflictManager::ResolveConflicts/" in done.stderr


def test_failure_after_the_commit_keeps_the_new_tree(tool, home):
    install = home / "inst"
    plant(install, OLD_FILES)
    done = run(tool, write_list(home, REPLACING), install, "--fail-phase", "postflight")
    assert done.returncode == 1
    assert "FilesMayBeLeftBehind" in done.stderr
    assert tree(install) == ["d 755 .", "d 755 ./data", "d 755 ./new", "f 644 ./Uninstall.xml"]
    subprocess.run(["xmllint", "--noout", str(install / "Uninstall.xml")], check=True)


@pytest.mark.parametrize("body", [
    user('<create_folder path="..\\..\\outside"/>'),
    user('<delete path="..\\..\\outside\\victim" />'),
    '<pass><target location="root"><create_folder path="{outside}"/></target></pass>',
    '<pass><target location="root"><delete path="{outside}/victim"/></target></pass>',
], ids=["up-create", "up-delete", "root-create", "root-delete"])
def test_hostile_paths_are_refused_without_touching_them(tool, home, body):
    outside = home / "outside"
    outside.mkdir()
    (outside / "victim").write_text("mine")
    install = home / "a" / "inst"
    install.mkdir(parents=True)
    listing = write_list(home, body.replace("{outside}", str(outside)))
    prefix = ()
    trace = home / "trace.txt"
    if shutil.which("strace"):
        prefix = ("strace", "-f", "-qq", "-e", "trace=%file", "-o", str(trace))
    done = run(tool, listing, install, prefix=prefix)
    assert done.returncode == 1
    assert "(IsConfinedPath/path is outside the installation)" in done.stderr
    assert (outside / "victim").read_text() == "mine"
    assert sorted(p.name for p in outside.iterdir()) == ["victim"]
    if prefix:
        calls = trace.read_text().splitlines()
        assert calls, "strace recorded nothing"
        assert [c for c in calls if str(outside) in c] == []


@pytest.mark.parametrize("body", [
    user('<delete path="link\\victim"/>'),
    user('<delete path="link\\sub" type="recursive_folder"/>'),
    user('<delete path="inner\\up\\victim"/>'),
], ids=["file", "folder", "link-to-parent"])
def test_deleting_through_a_link_stays_inside(tool, home, body):
    outside = home / "outside"
    (outside / "sub").mkdir(parents=True)
    (outside / "victim").write_text("mine")
    (outside / "sub" / "deep").write_text("mine too")
    install = home / "inst"
    (install / "inner").mkdir(parents=True)
    os.symlink(outside, install / "link")
    os.symlink("../../outside", install / "inner" / "up")
    done = run(tool, write_list(home, body), install)
    # Nothing to delete is there beneath the folder: a warning, never a change outside it.
    assert done.returncode == 0, done.stderr
    assert "Missing" in done.stderr
    assert (outside / "victim").read_text() == "mine"
    assert (outside / "sub" / "deep").read_text() == "mine too"
    assert os.path.islink(install / "link") and os.path.islink(install / "inner" / "up")


@pytest.mark.parametrize("source", ["link/victim", "inner/up/victim"], ids=["link", "link-to-parent"])
def test_a_move_reads_nothing_through_a_link_out_of_the_folder(tool, home, source):
    outside = home / "outside"
    outside.mkdir()
    (outside / "victim").write_text("private")
    (outside / "victim").chmod(0o600)
    install = home / "inst"
    (install / "inner").mkdir(parents=True)
    (install / "inner" / "kept.txt").write_text("inside")
    os.symlink(outside, install / "link")
    os.symlink("../../outside", install / "inner" / "up")
    done = run(tool, write_list(home, user(f'<move from="{install}/{source}" to="copied.txt"/>')), install)
    assert done.returncode == 1, done.stderr
    assert "(OpenSourceFile)" in done.stderr
    assert not (install / "copied.txt").exists()
    assert (outside / "victim").read_text() == "private"
    # A move from inside the folder still works.
    done = run(tool, write_list(home, user(f'<move from="{install}/inner/kept.txt" to="moved.txt"/>')), install)
    assert done.returncode == 0, done.stderr
    assert (install / "moved.txt").read_text() == "inside" and not (install / "inner" / "kept.txt").exists()


def test_a_sibling_sharing_the_folder_name_is_outside(tool, home):
    install, sibling = home / "inst", home / "instx"
    install.mkdir()
    sibling.mkdir()
    (sibling / "victim").write_text("mine")
    for body in (user('<delete path="..\\instx\\victim"/>'),
                 f'<pass><target location="root"><delete path="{sibling}/victim"/></target></pass>',
                 f'<pass><target location="root"><create_folder path="{sibling}/new"/></target></pass>'):
        done = run(tool, write_list(home, body), install)
        assert done.returncode == 1, body
        assert "(IsConfinedPath/path is outside the installation)" in done.stderr
    assert sorted(p.name for p in sibling.iterdir()) == ["victim"]


def test_links_are_never_followed(tool, home):
    sentinel = home / "sentinel"
    sentinel.mkdir()
    (sentinel / "precious").write_text("precious")
    install = home / "inst"
    (install / "sub").mkdir(parents=True)
    os.symlink(sentinel, install / "sub" / "Trash")
    os.symlink(sentinel, install / "linked")
    # A working name planted as a link is not written through.
    os.symlink(sentinel / "precious", install / "Uninstall.xml.temp")
    body = user('<delete path="linked"/>', '<create_uninstall_data path="Uninstall.xml"/>')
    done = run(tool, write_list(home, body), install)
    assert done.returncode == 0, done.stderr
    assert (sentinel / "precious").read_text() == "precious"
    assert not os.path.lexists(install / "sub" / "Trash")
    assert not os.path.lexists(install / "linked")
    assert os.path.islink(install / "Uninstall.xml.temp")
    subprocess.run(["xmllint", "--noout", str(install / "Uninstall.xml")], check=True)


def copy(tool, archive, install):
    return subprocess.run([str(tool), "copy", str(archive), "--install", str(install)], capture_output=True,
                          text=True, timeout=60, preexec_fn=with_umask)


@pytest.mark.parametrize("name", ["Uninstall.xml", "Data/f.bin"], ids=["uninstall-data", "replaced-file"])
def test_a_link_at_a_name_the_run_writes_is_replaced_not_written_through(tool, home, name):
    outside = home / "outside"
    outside.mkdir()
    (outside / "precious").write_text("precious")
    (outside / "precious").chmod(0o600)
    install = home / "inst"
    (install / "Data").mkdir(parents=True)
    os.symlink(outside / "precious", install / name)
    if name == "Uninstall.xml":
        done = run(tool, write_list(home, user('<create_uninstall_data path="Uninstall.xml"/>')), install)
    else:
        done = copy(tool, make_archive(home / "new.kvr", {"Data\\f.bin": "new"}), install)
    assert done.returncode == 0, done.stderr
    assert (outside / "precious").read_text() == "precious"
    assert (outside / "precious").stat().st_mode & 0o7777 == 0o600
    assert sorted(p.name for p in outside.iterdir()) == ["precious"]
    placed = install / name
    assert not placed.is_symlink() and placed.is_file()
    assert placed.stat().st_mode & 0o7777 == 0o644
    if name == "Uninstall.xml":
        subprocess.run(["xmllint", "--noout", str(placed)], check=True)
    else:
        assert placed.read_text() == "new"


# (files before, the journal a killed run left)
@pytest.mark.parametrize("before,journal", [
    ({}, False), ({"a": "old a", "a.temp": "old a.temp"}, False), ({"a": "old a", "a.temp": "half written"}, True),
], ids=["fresh", "replacing", "after-a-killed-run"])
def test_a_name_that_looks_like_a_working_name_of_another_is_installed(tool, home, before, journal):
    install = home / "inst"
    plant(install, before)
    if journal:
        # The killed run's working name of "a" is a name this run installs.
        (home / ".inst.working").write_text("+inst/a.temp\n")
        (home / ".inst.working").chmod(0o600)
    done = copy(tool, make_archive(home / "new.kvr", {"a": "new a", "a.temp": "new a.temp"}), install)
    assert done.returncode == 0, done.stderr
    assert sorted(p.name for p in install.iterdir()) == ["a", "a.temp"]
    assert (install / "a").read_text() == "new a" and (install / "a.temp").read_text() == "new a.temp"


# A name with a line break must not reach the journal of working names as
# two lines, the second naming the install folder (or a folder above it).
@pytest.mark.parametrize("path", ["evil&#10;+{install}", "&#10;{install}", "evil&#10;+{home}"],
                         ids=["inside", "leading", "above"])
def test_a_name_holding_a_line_break_leaves_the_folder_and_its_files(tool, home, path):
    install = home / "inst"
    plant(install, {"keep.txt": "kept", "Data/deep.bin": "deep"})
    body = user(f'<create_folder path="{path}"/>', '<create_folder path="New"/>')
    run(tool, write_list(home, body.replace("{install}", str(install)).replace("{home}", str(home))), install)
    assert (install / "keep.txt").read_text() == "kept"
    assert (install / "Data" / "deep.bin").read_text() == "deep"
    assert (home / "list.xml").exists()
    assert not list(install.glob("*.temp")) and not (home / ".inst.working").exists()


def test_registry_values_come_and_go(tool, home):
    install = home / "inst"
    install.mkdir()
    write = user('<registry_key key_name="Tarnwell\\Game" value_name="InstallPath" where="user" target_path=""/>',
                 '<registry_key key_name="x/../../y" value_name="v" where="user" string="s"/>',
                 '<create_uninstall_data path="Uninstall.xml"/>')
    done = run(tool, write_list(home, write), install)
    assert done.returncode == 0, done.stderr
    assert "<CouldntCreateRegistryKeyx/../../yv> (CreateRegistryKey::Postflight)" in done.stderr
    prefs = [p for p in (home / "home").rglob("*.prefs")]
    assert [p.name for p in prefs] == ["com.tarnwell.Tarnwell.prefs"]
    assert str(install) in prefs[0].read_text()
    assert not list(home.rglob("*y.prefs"))
    uninstall = (install / "Uninstall.xml").read_text()
    assert '<remove_registry_key key="Tarnwell\\Game" value="InstallPath" flags="1" />' in uninstall
    remove = user('<remove_registry_key key="Tarnwell\\Game" value="InstallPath" flags="1"/>')
    done = run(tool, write_list(home, remove, "remove.xml"), install)
    assert done.returncode == 0, done.stderr
    assert not prefs[0].exists()


@pytest.mark.parametrize("files,archives", [
    ({"RunOnce.etf": 'SET locale "deDE"\n'}, ["deDE"]),
    ({"RunOnce.etf": 'set LOCALE "frFR"\n', "Config.etf": 'SET locale "deDE"\n'}, ["frFR"]),
    ({"RunOnce.etf": 'SET locale "koKR"\n', "Config.etf": 'SET locale "deDE"\n'}, ["deDE"]),
    ({"Config.etf": 'nothing here\n'}, ["esES", "ruRU"]),
    ({}, []),
], ids=["runonce", "any-case", "runonce-without-archive", "table", "none"])
def test_installed_locale(tool, home, files, archives):
    install = home / "game"
    (install / "ETF").mkdir(parents=True)
    for name, text in files.items():
        (install / "ETF" / name).write_text(text)
    for code in archives:
        (install / "Data" / code).mkdir(parents=True)
        (install / "Data" / code / f"locale-{code}.KVR").write_text("")
    found = subprocess.run([str(tool), "locale", str(install)], capture_output=True, text=True,
                           check=True).stdout.strip()
    # pcre2grep reads the first configuration file the same way.
    expected = ""
    for pattern in ("RunOnce", "Config"):
        candidates = sorted(install.glob(f"ETF/{pattern}*.etf"))
        if not candidates:
            continue
        grep = subprocess.run(["pcre2grep", "-i", "-o1", 'SET locale "([a-z]{2}[A-Z]{2})"', str(candidates[0])],
                              capture_output=True, text=True)
        code = grep.stdout.splitlines()[0] if grep.stdout else ""
        if code in archives:
            expected = code
            break
    if not expected:
        expected = next((c for c in ["enUS", "enGB", "deDE", "esES", "frFR", "koKR", "zhCN", "zhTW", "enTW", "enCN",
                                     "esMX", "ruRU", "ptBR", "ptPT", "itIT"] if c in archives), "")
    assert found == expected
