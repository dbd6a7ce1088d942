"""End to end: a program linked with the core library faults; its crash
handler writes the report and starts the built Fault Reporter, which shows
its dialog under Xvfb and uploads the report to a service on 127.0.0.1.
Run as root, the reporter runs as the login user the test names (nobody)."""

import os
import pwd
import re
import select
import shutil
import socket
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

import fault_reporter_support as fr

pytestmark = pytest.mark.skipif(not (shutil.which("Xvfb") and shutil.which("xdotool")),
                                reason="needs Xvfb and xdotool")

SIGNALS = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:allow_user_segv_handler=1:detect_leaks=0"


@pytest.fixture
def world():
    """A folder every user may enter (the reporter may run as another user)."""
    base = Path(tempfile.mkdtemp(prefix="tarnwell-crash-", dir="/tmp"))
    base.chmod(0o755)
    yield base
    shutil.rmtree(base, ignore_errors=True)


def install_crash_target(root):
    target = Path(os.environ["TARNWELL_BINARY_DIR"]) / "Tests" / "System" / "Crash" / "crash_target"
    if not target.exists():
        pytest.skip("the crash test program is not built")
    macos = root / "CrashTarget.app" / "Contents" / "MacOS"
    macos.mkdir(parents=True)
    shutil.copy2(target, macos / "crash_target")
    (macos.parent / "Info.plist").write_text(
        "<plist><dict><key>CFBundleExecutable</key><string>crash_target</string>"
        "<key>CFBundleIdentifier</key><string>com.tarnwell.crashtarget</string></dict></plist>")
    (root / "Fault Reporter.app").symlink_to(fr.reporter_bundle())
    return macos / "crash_target"


def test_the_display_keeps_a_connection_in_its_set_up_when_the_last_client_leaves():
    """The reporter connects while the test's xdotool polls come and go: a
    poll that leaves as the last client must not drop the reporter's
    connection on its way in (it then finds no display and ends)."""
    display = fr.VirtualDisplay()
    arriving = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        arriving.connect(f"/tmp/.X11-unix/X{display.display[1:]}")
        # Queued behind ours, so the server has taken ours in once it is done.
        display.run("xdotool", "search", "--name", "Fault Reporter")
        readable, _, _ = select.select([arriving], [], [], 3)
        assert not (readable and arriving.recv(1) == b""), "the display dropped a connection in its set-up"
    finally:
        arriving.close()
        display.stop()


def test_a_crash_ends_in_an_uploaded_report_that_names_the_faulting_thread(world):
    display = fr.VirtualDisplay()
    service = fr.ReportService()
    try:
        root = world / "Rallypoint"
        root.mkdir()
        program = install_crash_target(root)
        env = fr.reporter_env(world, service, internal=False)
        env.update({"ASAN_OPTIONS": SIGNALS, "DISPLAY": display.display, "QT_QPA_PLATFORM": "xcb"})
        env.pop("SUDO_UID", None)
        env.pop("PKEXEC_UID", None)
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            env["SUDO_UID"] = str(nobody.pw_uid)
            for folder in ("home/tmp", "home/config", "home/data"):
                os.chown(world / folder, nobody.pw_uid, nobody.pw_gid)
            os.chmod(world / "home", 0o755)
        # The reporter inherits the program's output: a file, not a pipe that
        # stays open while the reporter runs.
        with open(world / "output.txt", "wb") as output:
            crashed = subprocess.run([str(program), "thread"], env=env, stdout=output, stderr=output, timeout=60)
        assert crashed.returncode == 1, (world / "output.txt").read_text(errors="replace")
        reports = list((root / "Errors").glob("* Crash.txt"))
        assert len(reports) == 1

        try:
            window = display.window("Fault Reporter", timeout=30)
        except pytest.fail.Exception:
            # The reporter writes where the program did: its words say why.
            output = (world / "output.txt").read_text(errors="replace")
            pytest.fail("no Fault Reporter window; the output of the program and the reporter:\n" + output[-4000:])
        display.screenshot("crash-dialog.png")
        display.keys(window, "ctrl+a")
        display.type(window, "It crashed on start")
        display.keys(window, "alt+s", "alt+c")
        assert service.received.wait(30), "the reporter uploaded nothing"
        time.sleep(0.2)
        assert len(service.requests) == 1

        _, package = fr.package_from(service.requests[0])
        parts = fr.unpack(package, world / "unpacked")
        uploaded = (parts / reports[0].name).read_bytes()
        assert uploaded == reports[0].read_bytes()
        text = uploaded.decode(errors="replace")
        crashed_thread = re.search(r"Crashed Thread:\t0x([0-9a-f]{8})", text)
        assert crashed_thread, text[:2000]
        assert f"(ID: {crashed_thread.group(1)}" in text
        document = (parts / "ReportedIssue.xml").read_bytes().decode()
        assert "<Summary>It crashed on start</Summary>" in document
        if os.geteuid() == 0:
            assert (world / "home" / "tmp" / "TarnwellError.zip").stat().st_uid == pwd.getpwnam("nobody").pw_uid
    finally:
        service.stop()
        display.stop()
