"""tarnwell-installer run --product: whole runs of an installer data folder
(tables, file list) with the argument slots, read back from the board's JSON,
the message log and the install folder."""
import json
import subprocess
from pathlib import Path

import pytest

from conftest import binary_dir

from test_installer_run import home, tool, tree, with_umask  # noqa: F401  (fixtures)

SUCCESS = "Installation complete."


def table(element, rows):
    return f"<{element}>" + "".join(f"{k} {v}\n" for k, v in rows.items()) + f"</{element}>"


@pytest.fixture()
def data(tmp_path):
    """An installer data folder whose list logs a line and deletes b.txt."""
    folder = tmp_path / "data"
    folder.mkdir()
    (folder / "Installer").write_text("")
    (folder / "ProductDefs.xml").write_text(table("product_defs", {"ProductCode": "av"}))
    (folder / "Localization.xml").write_text(table("localization", {
        "InstallSuccessful": SUCCESS, "PreparingToInstall": "Getting ready", "CleaningUp": "Cleaning up"}))
    (folder / "ProductData.xml").write_text(table("product_data", {"ProductName": "Test Game",
                                                                   "LogFileName": "Install Log"}))
    (folder / "InstallerFileList.xml").write_text(
        '<multipass_install><pass><target location="user"><log message="hello"/><delete path="b.txt"/>'
        "</target></pass></multipass_install>")
    return folder


@pytest.fixture()
def install(tmp_path):
    folder = tmp_path / "install"
    folder.mkdir()
    (folder / "a.txt").write_text("a")
    (folder / "b.txt").write_text("b")
    return folder


def whole_run(tool, data, *extra, env=None):
    done = subprocess.run([str(tool), "run", "--product", "av", "--arg", f"1={data / 'Installer'}", *extra],
                          capture_output=True, text=True, timeout=60, preexec_fn=with_umask, env=env)
    return done.returncode, json.loads(done.stdout)


def test_a_run_deletes_logs_and_reports_success(tool, home, data, install, tmp_path):
    log = tmp_path / "messages.log"
    rc, board = whole_run(tool, data, "--arg", f"17={install}", "--arg", f"6={log}")
    assert (rc, board["result"], board["progress"]) == (0, 0, 1.0)
    assert board["progressMessage"] == SUCCESS
    assert tree(install) == ["d 755 .", "f 644 ./Install Log.html", "f 644 ./a.txt"]
    lines = log.read_text().splitlines()
    assert lines[-2].startswith("====  Message Log ") and lines[-2].endswith("  ====")
    assert lines[-1] == "MESSAGE: " + SUCCESS


@pytest.mark.parametrize("extra,message", [
    (("--arg", "7=1"), " CANCEL: Installation completed successfully in non-destructive mode. "
                       "All changes have been undone."),
    # A cancel that comes before the run has registered its callback.
    (("--cancel-at", "start"), ""),
    (("--cancel-at", "execute"), ""),
])
def test_cancelled_runs_change_nothing(tool, home, data, install, extra, message):
    before = tree(install)
    rc, board = whole_run(tool, data, "--arg", f"17={install}", *extra)
    assert (rc, board["result"], board["errorMessage"]) == (2, 2, message)
    assert tree(install) == before


def test_a_cancel_during_the_commit_is_ignored(tool, home, data, install):
    rc, board = whole_run(tool, data, "--arg", f"17={install}", "--cancel-at", "commit")
    assert (rc, board["result"]) == (0, 0)
    assert not (install / "b.txt").exists()


def test_failed_start_ups(tool, home, data, install):
    before = tree(install)
    done = subprocess.run([str(tool), "run", "--product", "nothing", "--arg", f"17={install}"],
                          capture_output=True, text=True, timeout=60)
    assert json.loads(done.stdout)["errorMessage"] == "  ERROR: Invalid product type specified."
    assert done.returncode == 1
    (data / "Localization.xml").unlink()
    rc, board = whole_run(tool, data, "--arg", f"17={install}")
    assert (rc, board["errorMessage"]) == (1, '  ERROR: The file "Localization.xml" could not be loaded.')
    assert tree(install) == before


@pytest.mark.parametrize("language,code", [("de", "deDE"), ("ja", "enUS"), ("de_AT:en", "deDE")])
def test_the_locale_follows_the_users_languages(tool, home, data, language, code):
    (data / "ProductDefs.xml").write_text(table("product_defs", {
        "ProductCode": "av", "UseInstalledLocale": "1", "LocCodeList": "enUS/deDE"}))
    env = dict(__import__("os").environ, LANGUAGE=language)
    rc, board = whole_run(tool, data, "--startup-only", env=env)
    assert (rc, board["locCode"]) == (0, code)


@pytest.mark.parametrize("extra,expected", [
    (("--arg", "15=Maps,Music"), {"Install-Maps": True, "Install-Music": True, "Install-": False}),
    (("--arg", "15=Maps,,Music"), {"Install-Maps": True, "Install-Music": False, "Install-": False}),
    # A bootstrap run leaves the product's preparation and the components out.
    (("--arg", "15=Maps", "--arg", "27=Boot"), {"Install-Maps": False, "Install-Music": False, "Install-": False}),
])
def test_component_conditions(tool, home, data, extra, expected):
    rc, board = whole_run(tool, data, "--conditions-only", "--conditions", ",".join(expected), *extra)
    assert (rc, board["conditions"]) == (0, expected)
