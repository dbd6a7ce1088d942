"""tarnwell-installer run --product roe|roe_lp --conditions-only over fixture
copies of the third game: the whole condition set after start-up, compared
with the golden files in Tests/Fixtures/Installer/RoE (one name a line)."""
import json
import os
import subprocess
from pathlib import Path

import pytest

from test_installer_run import home, tool  # noqa: F401  (fixtures)

GOLDEN = Path(__file__).resolve().parent.parent / "Fixtures" / "Installer" / "RoE"
# What the machine, not the product, decides.
MACHINE = {"EnoughCPU", "EnoughRAM", "IsAdmin", "RecommendedOS", "SupportedOS"}


def table(element, rows):
    return f"<{element}>" + "".join(f"{k} {v}\n" for k, v in rows.items()) + f"</{element}>"


def data_folder(root, code, locale):
    folder = root / "data"
    folder.mkdir()
    (folder / "Installer").write_text("")
    (folder / "ProductDefs.xml").write_text(table("product_defs", {"ProductCode": code}))
    (folder / "Localization.xml").write_text(table("localization", {"InstallSuccessful": "done"}))
    (folder / "PageLocalization.xml").write_text(table("localization", {
        "AlreadyInstalled": "This language is installed already.",
        "RealmOfEmbersNotInstalled": "Realm of Embers is not installed."}))
    (folder / "ProductData.xml").write_text(table("product_data", {
        "ProductName": "Realm of Embers", "ProductLocaleCode": locale,
        "BaseInstallRegistryKey": "Realm of Embers\\InstallPath"}))
    return folder


def game(root, version, *files):
    """A copy of the game: a bundle whose Info.plist gives the version, empty files where names are probed."""
    folder = root / "game"
    contents = folder / "Realm of Embers.app" / "Contents"
    contents.mkdir(parents=True)
    (contents / "Info.plist").write_text(
        '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
        f"<key>CFBundleVersion</key><string>{version}</string></dict></plist>\n")
    for name in files:
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_text("")
    return folder


CLASSIC_MOVIES = [f"Data/enUS/Interface/Cinematics/{n}" for n in
                  # Spelt as a case-insensitive disk may hold them.
                  ("logo_800.avi", "roe_intro_800.avi", "Logo_1024.avi", "ROE_INTRO_1024.avi")]
ENUS_WITH_EXPANSION1 = ["Data/expansion.KVR", "Data/enUS/locale-enUS.KVR", "Data/enUS/expansion-speech-enUS.KVR"]


def case_clean(root):
    (root / "empty").mkdir()
    return "ROE", "enUS", ["--arg", f"17={root / 'empty'}"]


def upgraded(root, version, extra):
    folder = game(root, version, *ENUS_WITH_EXPANSION1, *CLASSIC_MOVIES, "Data/deDE/locale-deDE.KVR")
    return ["--arg", f"17={folder}", "--symbol", f"OriginalInstallPath={folder}/", *extra]


def case_upgrade_4x(root):
    return "ROE", "enUS", upgraded(root, "4.3.2.8000", [])


def case_slim_5x(root):
    return "HCR", "enUS", upgraded(root, "5.0.1.200", [])


def case_5x_at_box_level(root):
    return "TGT", "enUS", upgraded(root, "5.1.0.300", [])


def case_too_new_6x(root):
    return "ROE", "enUS", upgraded(root, "6.0.0.1", [])


def case_install_again(root):
    return "ROE", "enUS", upgraded(root, "4.3.2.8000", ["--set", "InstallAgainButtonClicked"])


def case_language_pack(root):
    folder = game(root, "5.0.0.1", "Data/enGB/locale-enGB.KVR", "Data/deDE/locale-deDE.KVR", "Data/expansion.KVR",
                  "Data/deDE/Interface/Cinematics/ROE_Intro_GT_800.avi",
                  "Data/deDE/Interface/Cinematics/ROE_Intro_GT_1024.avi")
    return "ROE", "frFR", ["--installed-at", str(folder)]


CASES = {
    "clean": ("roe", case_clean, 0),
    "upgrade-4x": ("roe", case_upgrade_4x, 0),
    "slim-5x": ("roe", case_slim_5x, 0),
    "5x-at-box-level": ("roe", case_5x_at_box_level, 0),
    "too-new-6x": ("roe", case_too_new_6x, 1),
    "install-again": ("roe", case_install_again, 0),
    "language-pack-two-locales": ("roe_lp", case_language_pack, 0),
}


def conditions_of(tool, root, product, build):
    code, locale, extra = build(root)
    data = data_folder(root, code, locale)
    done = subprocess.run([str(tool), "run", "--product", product, "--arg", f"1={data / 'Installer'}",
                           "--conditions-only", *extra],
                          capture_output=True, text=True, timeout=60, cwd=root)
    board = json.loads(done.stdout)
    return done.returncode, board, [n for n in board["setConditions"] if n not in MACHINE]


@pytest.mark.parametrize("name", sorted(CASES))
def test_condition_sets_match_the_golden_files(tool, home, tmp_path, name):
    product, build, result = CASES[name]
    rc, board, names = conditions_of(tool, tmp_path, product, build)
    golden = GOLDEN / f"{name}.txt"
    if os.environ.get("TARNWELL_WRITE_GOLDEN"):
        golden.write_text("".join(n + "\n" for n in names))
    assert rc == result, board["errorMessage"]
    assert names == golden.read_text().splitlines()


def test_a_newer_game_is_refused_and_so_is_a_language_pack_over_its_own_locale(tool, home, tmp_path):
    (tmp_path / "new").mkdir()
    rc, board, _ = conditions_of(tool, tmp_path / "new", "roe", case_too_new_6x)
    assert rc == 1
    assert "OrOlderButYouHave" in board["errorMessage"]

    def over_french(root):
        code, _, extra = case_language_pack(root)
        (root / "game" / "Data" / "frFR").mkdir(parents=True)
        (root / "game" / "Data" / "frFR" / "locale-frFR.KVR").write_text("")
        return code, "frFR", extra
    (tmp_path / "pack").mkdir()
    rc, board, _ = conditions_of(tool, tmp_path / "pack", "roe_lp", over_french)
    assert (rc, board["errorMessage"]) == (1, "  ERROR: This language is installed already.")
