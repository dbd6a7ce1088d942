"""The Fault Reporter run without its dialog ("-auto" on the internal
network): one upload of a package whose form body, zip and XML parts are
checked with the system's own tools."""

import re
import subprocess

import pytest

import fault_reporter_support as fr

SANITIZER_MARKERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")


def run_reporter(arguments, env, timeout=60):
    done = subprocess.run([str(fr.reporter_executable())] + arguments, env=env, capture_output=True,
                          text=True, timeout=timeout)
    for marker in SANITIZER_MARKERS:
        assert marker not in done.stderr, done.stderr
    return done


@pytest.fixture
def service():
    s = fr.ReportService()
    yield s
    s.stop()


def test_auto_uploads_one_package_laid_out_as_the_form_and_the_package_say(tmp_path, service):
    report = fr.write_report(tmp_path / "Crash.txt", "<Probix.Comments> A<B & \x01 \xff\n")
    for folder in ("one", "two"):
        (tmp_path / folder).mkdir()
        (tmp_path / folder / "log.txt").write_text(f"log of {folder}\n")
    env = fr.reporter_env(tmp_path, service, QT_QPA_PLATFORM="offscreen")
    done = run_reporter([str(report), "-auto", "-platform", "Mac", "-httpurl", service.url("/submit"),
                         "-attachment", str(tmp_path / "one" / "log.txt"),
                         "-attachment", str(tmp_path / "two" / "log.txt")], env)
    assert done.returncode == 0, done.stderr
    assert "platform plugin" not in done.stderr
    assert len(service.requests) == 1
    request = service.requests[0]
    assert request["path"] == "/submit"

    boundary, package = fr.package_from(request)
    assert re.fullmatch(r"_boundary_\d+", boundary)
    kept = (tmp_path / "home" / "tmp" / "TarnwellError.zip").read_bytes()
    assert package == kept
    assert request["body"] == (
        f"--{boundary}\r\n"
        'Content-Disposition: form-data; name="file"; filename="TarnwellError.zip"\r\n'
        "Content-Type: application/octet-stream\r\n"
        "Content-Transfer-Encoding: binary\r\n\r\n").encode() + kept + f"\r\n--{boundary}--\r\n".encode()
    assert request["headers"]["Content-Type"] == f"multipart/form-data; boundary={boundary}"

    parts = fr.unpack(package, tmp_path / "unpacked")
    names = sorted(p.relative_to(parts).as_posix() for p in parts.rglob("*") if p.is_file())
    profile = [n for n in names if n.startswith("SystemProfile_")]
    assert len(profile) == 1 and re.fullmatch(r"SystemProfile_[A-Za-z0-9]{8}\.txt", profile[0])
    assert names == sorted(["Crash.txt", "KernelLog.txt", "ReportedIssue.xml", "SystemLog.txt", "[Content_Types].xml",
                            "_rels/.rels", "log-01.txt", "log.txt", profile[0]])
    for part in ("ReportedIssue.xml", "[Content_Types].xml", "_rels/.rels"):
        check = subprocess.run(["xmllint", "--noout", str(parts / part)], capture_output=True, text=True)
        assert check.returncode == 0, check.stderr
    assert (parts / "Crash.txt").read_bytes() == report.read_bytes()
    assert (parts / "log.txt").read_text() == "log of one\n"
    assert (parts / "log-01.txt").read_text() == "log of two\n"

    document = (parts / "ReportedIssue.xml").read_bytes().decode()
    assert "<Summary>Crash in loader</Summary>\r\n\r\n" in document
    assert "<Steps>1. start\r\n2. play</Steps>" in document
    assert "<Comments>A&lt;B &amp; ? ?</Comments>" in document
    assert "<Name>OS.Platform</Name>\r\n\t\t<Value>Mac</Value>" in document
    assert "<Name>Build.Number</Name>\r\n\t\t<Value>4711</Value>" in document
    relations = (parts / "_rels" / ".rels").read_bytes().decode()
    assert '<Relationship Type="ReportedIssue" Target="/ReportedIssue.xml" Id="R1" />' in relations
    assert '<Relationship Type="Attachment" Target="/Crash.txt" Id="R2" />' in relations


def test_without_an_url_the_service_gets_the_project_id_in_its_path(tmp_path, service):
    report = fr.write_report(tmp_path / "Crash.txt")
    env = fr.reporter_env(tmp_path, service, QT_QPA_PLATFORM="offscreen")
    done = run_reporter([str(report), "-auto"], env)
    assert done.returncode == 0, done.stderr
    assert [r["path"] for r in service.requests] == ["/submit/36"]


def test_auto_and_nobug_end_at_once_and_a_failed_upload_shows_nothing(tmp_path):
    failing = fr.ReportService(status=500)
    try:
        report = fr.write_report(tmp_path / "Crash.txt")
        env = fr.reporter_env(tmp_path, failing, QT_QPA_PLATFORM="offscreen")
        assert run_reporter([str(report), "-auto", "-nobug"], env).returncode == 0
        assert failing.requests == []
        done = run_reporter([str(report), "-auto", "-reopen", str(tmp_path / "never")], env, timeout=30)
        assert done.returncode == 0
        assert len(failing.requests) == 1
        # The package stays for a later try.
        assert (tmp_path / "home" / "tmp" / "TarnwellError.zip").exists()
    finally:
        failing.stop()
