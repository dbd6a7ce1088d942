"""The Fault Reporter's dialogs as a person meets them: real windows under
Xvfb, driven with xdotool, with screenshots kept in the build tree."""

import os
import shutil
import subprocess
import time

import pytest

import fault_reporter_support as fr

pytestmark = pytest.mark.skipif(not (shutil.which("Xvfb") and shutil.which("xdotool")),
                                reason="needs Xvfb and xdotool")


@pytest.fixture
def display():
    d = fr.VirtualDisplay()
    yield d
    d.stop()


def start(arguments, env, display):
    # The X11 platform's plugins (D-Bus among them) keep memory to the end and
    # are unloaded before the leak check can name them: leaks are checked in
    # the offscreen runs.
    env = dict(env, DISPLAY=display.display, QT_QPA_PLATFORM="xcb",
               ASAN_OPTIONS=(env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":"))
    return subprocess.Popen([str(fr.reporter_executable())] + arguments, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def finish(process, timeout=30):
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        pytest.fail("the reporter did not end: " + err[-2000:])
    assert "ERROR: AddressSanitizer" not in err and "runtime error:" not in err, err
    assert process.returncode == 0, err[-3000:]
    return process.returncode


def uploaded_document(service, tmp_path):
    assert service.received.wait(30), "nothing was uploaded"
    _, package = fr.package_from(service.requests[0])
    parts = fr.unpack(package, tmp_path / "unpacked")
    return (parts / "ReportedIssue.xml").read_bytes().decode()


def test_typed_summary_send_and_reopen(tmp_path, display):
    service = fr.ReportService()
    try:
        report = fr.write_report(tmp_path / "Crash.txt")
        marker = tmp_path / "reopened.txt"
        script = tmp_path / "My Game"
        script.write_text(f'#!/bin/sh\nprintf "%s|" "$@" > "{marker}"\n')
        script.chmod(0o755)
        env = fr.reporter_env(tmp_path, service, internal=False)
        process = start([str(report), "-reopen", f"'{script}' -x \"a b\""], env, display)
        window = display.window("Fault Reporter")
        display.keys(window, "ctrl+a")
        display.type(window, "Disk full on save")
        display.keys(window, "alt+s")
        display.screenshot("external-dialog.png")
        display.keys(window, "alt+r")
        assert finish(process) == 0
        document = uploaded_document(service, tmp_path)
        assert "<Summary>Disk full on save</Summary>" in document
        deadline = time.monotonic() + 10
        while not marker.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        assert marker.read_text() == "-x|a b|"
    finally:
        service.stop()


def test_bug_layout_puts_the_platform_before_the_summary(tmp_path, display):
    service = fr.ReportService()
    try:
        report = fr.write_report(tmp_path / "Crash.txt", "<Probix.IssueType> Bug\r\n")
        env = fr.reporter_env(tmp_path, service)
        process = start([str(report), "-product", "Realm"], env, display)
        window = display.window("Realm - Bug")
        shot = display.screenshot("bug-dialog.png")
        assert shot.stat().st_size > 0
        display.keys(window, "alt+s", "alt+c")
        assert finish(process) == 0
        assert "<Summary>[Mac] Crash in loader</Summary>" in uploaded_document(service, tmp_path)
        assert service.requests[0]["path"] == "/submit/36"
    finally:
        service.stop()


def test_a_service_that_hangs_up_brings_the_retry_box(tmp_path, display):
    service = fr.ReportService(close_connection=True)
    try:
        report = fr.write_report(tmp_path / "Crash.txt")
        env = fr.reporter_env(tmp_path, service)
        process = start([str(report)], env, display)
        window = display.window("Fault Reporter - Exception")
        display.keys(window, "alt+s", "alt+c")
        box = display.window("The report could not be sent")
        display.screenshot("retry-box.png")
        display.keys(box, "Return")  # OK: no second try
        assert finish(process) == 0
        assert len(service.requests) == 1
        assert (tmp_path / "home" / "tmp" / "TarnwellError.zip").exists()
    finally:
        service.stop()
