"""The installer's developer tool as a user runs it: localised texts, table
files and the HTML install log, with Debian's XML tools as the oracles."""
import os
import subprocess
from pathlib import Path

import pytest

from installer_support import tool  # noqa: F401 (a fixture)

FIXTURES = Path(__file__).resolve().parent.parent / "Fixtures" / "Installer"


@pytest.fixture()
def home(tmp_path, monkeypatch):
    for name, sub in (("HOME", ""), ("XDG_DATA_HOME", ".local/share"), ("XDG_CONFIG_HOME", ".config"),
                      ("TARNWELL_TMP_DIR", "tmp")):
        monkeypatch.setenv(name, str(tmp_path / sub))
    return tmp_path


def run(tool, *args, check=True):
    done = subprocess.run([str(tool), *map(str, args)], capture_output=True, text=True, timeout=30)
    if check:
        assert done.returncode == 0, done.stderr
    return done


def test_expand_localises_and_fills(tool, home):
    loc = FIXTURES / "Localization.xml"
    assert run(tool, "expand", "--localization", loc, "{Installing%sTo%sOn%s}", "A", "B", "C").stdout == \
        "Installing A to B on C.\n"
    assert run(tool, "expand", "--localization", loc, "{Nope}").stdout == "<Nope>\n"
    assert run(tool, "expand", "{ContactTechSupport}").stdout == "<ContactTechSupport>\n"


@pytest.mark.parametrize("text,args,expected", [
    ("{Installing%sTo%sOn%s}", ["A", "B", "C"], "<InstallingAToBOnC>"),  # an extra %s in the value
    ("{CouldntOpenFile%s}", ["P"], "<CouldntOpenFileP>"),               # %n in the value
    ("{Error%dOpening%s}", ["5", "P"], "<Error5OpeningP>"),             # %s and %d swapped
    ("{Star%d}", ["3"], "<Star3>"),
    ("{Positional%s%s}", ["a", "b"], "<Positionalab>"),
])
def test_hostile_values_format_the_key(tool, home, text, args, expected):
    loc = FIXTURES / "HostileLocalization.xml"
    assert run(tool, "format", "--localization", loc, text, *args).stdout == expected + "\n"


def test_format_refuses_arguments_that_do_not_fit(tool, home):
    loc = FIXTURES / "Localization.xml"
    done = run(tool, "format", "--localization", loc, "{Error%dOpening%s}", "1", check=False)
    assert done.returncode == 1
    assert run(tool, "format", "--localization", loc, "{Error%dOpening%s} {ContactTechSupport}", "7", "f").stdout == \
        'Error 7 while opening "f". Please contact technical support.\n'


def test_symtab_write_is_xml_and_reads_back(tool, home):
    source = home / "table.txt"
    source.write_bytes(b"Plain   value\r\nQuote  say \"hi\" & <b>\nSpaced   two  words  \nUnicode \xc3\xa9t\xc3\xa9\n")
    out = home / "table.xml"
    run(tool, "symtab", "write", source, out)
    subprocess.run(["xmllint", "--noout", str(out)], check=True, timeout=30)
    values = subprocess.run(["xmlstarlet", "sel", "-T", "-t", "-v", "/localization", str(out)], capture_output=True,
                            check=True, timeout=30).stdout
    assert b'say "hi" & <b>' in values
    assert run(tool, "symtab", "read", out).stdout == run(tool, "symtab", "read", source).stdout
    assert run(tool, "symtab", "read", source).stdout.splitlines() == [
        "Plain\tvalue", "Quote\tsay \"hi\" & <b>", "Spaced\ttwo  words  ", "Unicode\tété"]


def test_symtab_read_reports_a_broken_file(tool, home):
    broken = home / "broken.xml"
    broken.write_text("<localization>\nA 1\n<b>\n</localization>\n")
    done = run(tool, "symtab", "read", broken, check=False)
    assert done.returncode == 1
    assert "at line 4 of" in done.stderr
    wrong = home / "wrong.xml"
    wrong.write_text("<metrics>A 1</metrics>")
    done = run(tool, "symtab", "read", wrong, check=False)
    assert done.returncode == 1
    assert 'Unknown element "metrics"!' in done.stderr


def test_install_log_is_html_newest_run_first(tool, home):
    folder = home / "Games" / "Ashen Vale"
    folder.mkdir(parents=True)
    path = run(tool, "log", folder, "Install Log", "first & <one>", "second").stdout.strip()
    assert path == str(folder / "Install Log.html")
    subprocess.run(["xmllint", "--html", "--noout", path], check=True, timeout=30)
    run(tool, "log", folder, "Install Log", "later run")
    text = Path(path).read_text()
    subprocess.run(["xmllint", "--html", "--noout", path], check=True, timeout=30)
    assert text.count("<html>") == 1
    assert text.index("later run") < text.index("first &amp; &lt;one&gt;")


START_CLASSES = {"multipass_install": "BeginInstall", "pass": "OpenPass", "log": "Installer::Log", "warn": "Warn",
                 "flunk": "Flunk", "progress": "ProgressMessage", "nonfatal": "BeginNonfatal"}


def xpath_names(path, xpath):
    out = subprocess.run(["xmlstarlet", "sel", "-T", "-t", "-m", xpath, "-v", "name()", "-n", str(path)],
                         capture_output=True, text=True, check=True, timeout=30).stdout
    return [START_CLASSES[n] for n in out.split() if n in START_CLASSES]


@pytest.mark.parametrize("conditions,xpath", [
    ("", "//*[not(ancestor::then) and not(ancestor::if[@and_true_condition])]"),
    ("Extras,Forced", "//*[not(ancestor::else)]"),
])
def test_load_follows_the_document_order(tool, home, conditions, xpath):
    listing = FIXTURES / "ConditionalList.xml"
    args = ["load", listing, "--dump"] + (["--conditions", conditions] if conditions else [])
    lines = run(tool, *args).stdout.splitlines()
    ops = [line.split("\t") for line in lines if not line.startswith(("validate", "diskspace", "totalDiskSpace"))]
    classes = [name for name, _ in ops if name not in ("EndNonfatal", "FinishInstall")]
    assert classes == xpath_names(listing, xpath)
    assert abs(sum(float(weight) for _, weight in ops) - 1.0) < 1e-5
    assert "validate\tpassed" in lines and "totalDiskSpace\t0" in lines


def test_load_reports_a_flunked_list(tool, home):
    listing = home / "flunk.xml"
    listing.write_text('<install><nonfatal><flunk message="stop here"/></nonfatal></install>')
    done = run(tool, "load", listing, "--dump", check=False)
    assert done.returncode == 1
    assert "validate\tfailed" in done.stdout
    assert "  ERROR: stop here" in done.stderr
