"""tarnwell-installer run --product over an installer data archive: the tables
come from the archive, the "Unpack" folders of the install media are
extracted into the run's temporary folder (where the file list is found),
an unsigned archive is refused where data must be signed, and a data folder
without any archive fails with the board's 807."""
import json
import os
import shutil
import subprocess

import pytest

from conftest import binary_dir  # noqa: F401

from installer_support import make_archive
from test_installer_run import home, tool, tree, with_umask  # noqa: F401  (fixtures)

SUCCESS = "Installation complete."


def table(element, rows):
    return f"<{element}>" + "".join(f"{k} {v}\n" for k, v in rows.items()) + f"</{element}>"


@pytest.fixture()
def data(tmp_path):
    """A data folder with an empty bootstrap file and "Installer Tome.kvr"; the
    file list lies in the product's global "Unpack" folder, and the one in the
    other locale's folder would fail the run."""
    folder = tmp_path / "data"
    folder.mkdir()
    (folder / "Installer").write_text("")
    make_archive(folder / "Installer Tome.kvr", method=None, files={
        "InstallCD\\ALL\\ProductDefs.xml": table("product_defs", {"ProductCode": "av", "LocCode": "enUS"}),
        "InstallCD\\ALL\\Localization.xml": table("localization", {"InstallSuccessful": SUCCESS}),
        "InstallCD\\ALL\\ProductData.xml": table("product_data", {"ProductName": "Test Game"}),
        "InstallCD\\av\\Global\\Unpack\\InstallerFileList.xml":
            '<multipass_install><pass><target location="user"><log message="hello"/><delete path="b.txt"/>'
            "</target></pass></multipass_install>",
        "InstallCD\\av\\enUS\\Unpack\\Readme.txt": "read me",
        "InstallCD\\av\\deDE\\Unpack\\InstallerFileList.xml": "<not a list",
    })
    return folder


@pytest.fixture()
def install(tmp_path):
    folder = tmp_path / "install"
    folder.mkdir()
    (folder / "a.txt").write_text("a")
    (folder / "b.txt").write_text("b")
    return folder


def run(tool, data, *extra, verify="0", as_folder=False):
    """as_folder: the data folder alone names the installer's data (argument 25), as
    the Agent gives an install source that is a folder."""
    env = {**os.environ, "TARNWELL_INSTALLER_VERIFY_DOWNLOADED": verify}
    source = f"25={data}/" if as_folder else f"1={data / 'Installer'}"
    done = subprocess.run([str(tool), "run", "--product", "av", "--arg", source, *extra],
                          capture_output=True, text=True, timeout=60, preexec_fn=with_umask, env=env)
    return done.returncode, json.loads(done.stdout)


def test_a_run_reads_its_tables_and_file_list_from_the_data_archive(tool, home, data, install):
    rc, board = run(tool, data, "--arg", f"17={install}")
    assert (rc, board["result"], board["progress"]) == (0, 0, 1.0), board
    assert board["progressMessage"] == SUCCESS
    # Only the list of the product's global "Unpack" folder deletes b.txt.
    assert tree(install) == ["d 755 .", "f 644 ./a.txt"]
    # The locale's folder was unpacked beside it (the next run's end removes the folder).
    [readme] = (home / "tmp").glob("Tarnwell Installer Temporary Data - */Readme.txt")
    assert readme.read_text() == "read me"


def test_a_data_folder_without_an_installer_file_finds_its_archive(tool, home, data, install):
    rc, board = run(tool, data, "--arg", f"17={install}", as_folder=True)
    assert (rc, board["result"], board["progress"]) == (0, 0, 1.0), board
    assert tree(install) == ["d 755 .", "f 644 ./a.txt"]


def test_an_unsigned_data_archive_is_refused_where_data_must_be_signed(tool, home, data, install):
    rc, board = run(tool, data, "--arg", f"17={install}", verify="1")
    assert board["result"] == 1
    # Refused when opened, before any table was read from it.
    assert "IsCorrupt> <ContactTechSupport> (InstallerOpenInternalArchive)" in board["errorMessage"], board
    assert tree(install) == ["d 755 .", "f 644 ./a.txt", "f 644 ./b.txt"]


@pytest.mark.parametrize("as_folder,verify", [(False, "0"), (True, "0"), (True, "1")],
                         ids=["installer file", "data folder", "data folder, signatures checked"])
def test_a_folder_without_tables_or_archive_reports_807(tool, home, tmp_path, install, as_folder, verify):
    folder = tmp_path / "empty"
    folder.mkdir()
    rc, board = run(tool, folder, "--arg", f"17={install}", as_folder=as_folder, verify=verify)
    assert (board["result"], board["error_code"]) == (1, 807), board
    assert tree(install) == ["d 755 .", "f 644 ./a.txt", "f 644 ./b.txt"]


def test_earlier_bootstrap_folders_beside_the_running_one_go_with_the_run(tool, home, tmp_path, data, install):
    """An installer unpacked into a bootstrap folder: the folders earlier
    bootstraps were unpacked into, beside it, are deleted at the end of the run;
    its own folder and anything without the title stay."""
    unpacked = tmp_path / "unpacked"
    own = unpacked / "Tarnwell Installer Bootstrap - 2"
    earlier = unpacked / "Tarnwell Installer Bootstrap - 1"
    (earlier / "Installer" / "Contents").mkdir(parents=True)
    (earlier / "Installer" / "Contents" / "Info.plist").write_text("old")
    (unpacked / "Tarnwell Installer Bootstrap - 0.txt").write_text("old")
    (unpacked / "kept").mkdir()
    # The program's folder is its bundle; the bundle lies in the bootstrap folder.
    (own / "Installer").mkdir(parents=True)
    copy = own / "Installer" / tool.name
    shutil.copy2(tool, copy)
    rc, board = run(copy, data, "--arg", f"17={install}")
    assert (rc, board["result"]) == (0, 0), board
    assert sorted(p.name for p in unpacked.iterdir()) == ["Tarnwell Installer Bootstrap - 2", "kept"]
    assert copy.exists()


DISC = "Realm of Embers Disc %d"


@pytest.fixture()
def discs(tmp_path):
    """The third game's first disc holding its "Installer Tome.kvr" (tables and the
    unpacked list); a product data line may move the installer data to another disc.
    The bootstrap's own folder holds no archive."""
    folder = tmp_path / "data"
    folder.mkdir()
    (folder / "Installer").write_text("")
    volumes = tmp_path / "volumes"
    (volumes / (DISC % 1)).mkdir(parents=True)

    def tome(disc, name, extra=""):
        (volumes / (DISC % disc)).mkdir(exist_ok=True)
        make_archive(volumes / (DISC % disc) / name, method=None, files={
            "InstallCD\\ALL\\ProductDefs.xml": table("product_defs", {"ProductCode": "ROE"}),
            "InstallCD\\ALL\\Localization.xml": table("localization", {"InstallSuccessful": SUCCESS}),
            "InstallCD\\ALL\\ProductData.xml":
                table("product_data", {"ProductName": "Realm of Embers"})[:-len("</product_data>")] + extra
                + "</product_data>",
            "InstallCD\\Unpack\\InstallerFileList.xml":
                '<multipass_install><pass><target location="user"><delete path="b.txt"/></target></pass>'
                "</multipass_install>",
        })
    return folder, volumes, tome


def run_from_discs(tool, data, volumes, install, *extra):
    env = {**os.environ, "TARNWELL_INSTALLER_VERIFY_DOWNLOADED": "0"}
    done = subprocess.run([str(tool), "run", "--product", "roe", "--arg", f"1={data / 'Installer'}",
                           "--arg", f"17={install}", "--volumes", str(volumes), *extra],
                          capture_output=True, text=True, timeout=60, preexec_fn=with_umask, env=env)
    return done.returncode, json.loads(done.stdout)


ON_DISC_2 = "MacOS_InstallerData 0:" + DISC % 2 + ":Installer Tome 2.kvr\n"


@pytest.mark.parametrize("tomes", [
    [(1, "Installer Tome.kvr", "")],  # everything on the first disc
    [(1, "Installer Tome.kvr", ON_DISC_2), (2, "Installer Tome 2.kvr", ON_DISC_2)],  # data on a mounted second
], ids=["first disc", "second disc mounted"])
def test_installer_data_is_read_from_the_disc_that_holds_it(tool, home, discs, install, tomes):
    data, volumes, tome = discs
    for disc, name, extra in tomes:
        tome(disc, name, extra)
    rc, board = run_from_discs(tool, data, volumes, install)
    assert (rc, board["result"], board["error_code"]) == (0, 0, 0), board
    assert tree(install) == ["d 755 .", "f 644 ./a.txt"]


def test_a_missing_second_disc_shows_802_until_the_player_declines_it(tool, home, discs, install):
    data, volumes, tome = discs
    tome(1, "Installer Tome.kvr", ON_DISC_2)
    rc, board = run_from_discs(tool, data, volumes, install, "--cancel-at", "disc")
    assert (rc, board["result"], board["error_code"]) == (1, 1, 802), board
    assert board["errorMessage"] == DISC % 2
    assert tree(install) == ["d 755 .", "f 644 ./a.txt", "f 644 ./b.txt"]
