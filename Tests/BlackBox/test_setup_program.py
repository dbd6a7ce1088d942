"""The setup program as a player runs it, under Xvfb in a temporary home
with a control file that points the service folder into it: every stage
logged once and in order, the Agent extracted from the setup archive,
started and asked; the launcher extracted, registered and started through
the real Agent, and through a stand-in Agent that also updates it and
answers a launch with a conflict; the error page of "--error=7" read back
from a screenshot; a user without administrator rights whose elevation is
denied; and a newer setup in the setup folder taking over.
"""

import json
import os
import pwd
import shutil
import signal
import subprocess
import sys
import time
import urllib.request
from pathlib import Path

import pytest

from conftest import SANITIZER_MARKERS, AgentClient, binary_dir, free_port, link_or_copy, pack_archive, wait_until
from fault_reporter_support import VirtualDisplay

SOURCE = Path(__file__).resolve().parents[2]
BUNDLE = "Ashen Vale Setup.app"
FIRST_STAGES = ["CHECK_PERMISSIONS", "CHECK_RUNNING_INSTANCE", "CHECK_ELEVATION", "UPDATE_BOOTSTRAPPER",
                "EXTRACT_AGENT", "START_AGENT", "UPDATE_AGENT", "CHECK_CLIENT"]
LAUNCHER_STAGES = ["EXTRACT_CLIENT", "INSTALL_CLIENT", "UPDATE_CLIENT", "LAUNCH_CLIENT"]


def setup_bundle():
    bundle = binary_dir() / "bundles" / BUNDLE
    if not (bundle / "Contents" / "MacOS" / "Ashen Vale Setup").exists():
        pytest.skip("the setup program is not built")
    return bundle


def artefacts():
    folder = binary_dir() / "test-artefacts" / "setup"
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def make_launcher(client):
    """A launcher stand-in that does nothing, with its version folder and
    the database template that names the launcher to the Agent."""
    for bundle in ("Tarnwell Launcher.app", "Tarnwell Launcher.3/Tarnwell Launcher.app"):
        macos = client / bundle / "Contents" / "MacOS"
        macos.mkdir(parents=True)
        (macos.parent / "Info.plist").write_text(
            "<plist><dict><key>CFBundleExecutable</key><string>Tarnwell Launcher</string>"
            "<key>CFBundleVersion</key><string>1.0.0.3</string></dict></plist>\n")
        script = macos / "Tarnwell Launcher"
        script.write_text("#!/bin/sh\nexit 0\n")
        script.chmod(0o755)
    config = {"product": "Tarnwell Launcher", "binary_launch_path": "Tarnwell Launcher.app"}
    (client / ".agent.db").write_text(json.dumps({"uid": "client", "locale": "<locale>", "config": config}) + "\n")


@pytest.fixture(scope="module")
def setup_archive(tmp_path_factory):
    """The setup archive: the built Agent Selector and Agent under "Agent",
    the launcher stand-in under "Client"; each test gets its own copy."""
    bundles = binary_dir() / "bundles"
    agents = sorted(p for p in bundles.glob("Agent.[0-9]*") if (p / "Agent.app").is_dir())
    if not (bundles / "Agent.app").is_dir() or not agents:
        pytest.skip("the Agent bundles are not built")
    base = tmp_path_factory.mktemp("setup-archive")
    src = base / "src"
    (src / "Agent").mkdir(parents=True)
    subprocess.run(["cp", "-a", str(bundles / "Agent.app"), str(agents[-1]), str(src / "Agent")], check=True)
    make_launcher(src / "Client")
    subprocess.run(["find", str(src), "-type", "d", "-empty", "-delete"], check=True)
    packed = base / "SetupOSX.kvr"
    pack_archive(packed, src)
    return packed


@pytest.fixture(scope="module")
def real_launcher_archive(tmp_path_factory):
    """The setup archive with the built launcher in the Client folder and
    in its version folder (a launcher hands over to a newer build there)."""
    launcher = binary_dir() / "bundles" / "Tarnwell Launcher.app"
    if not (launcher / "Contents" / "MacOS" / "Tarnwell Launcher").exists():
        pytest.skip("the launcher is not built")
    base = tmp_path_factory.mktemp("real-launcher-archive")
    bundles = binary_dir() / "bundles"
    agents = sorted(p for p in bundles.glob("Agent.[0-9]*") if (p / "Agent.app").is_dir())
    if not (bundles / "Agent.app").is_dir() or not agents:
        pytest.skip("the Agent bundles are not built")
    src = base / "src"
    (src / "Agent").mkdir(parents=True)
    subprocess.run(["cp", "-a", str(bundles / "Agent.app"), str(agents[-1]), str(src / "Agent")], check=True)
    make_launcher(src / "Client")
    for folder in (src / "Client", src / "Client" / "Tarnwell Launcher.3"):
        shutil.rmtree(folder / "Tarnwell Launcher.app")
        subprocess.run(["cp", "-a", str(launcher), str(folder)], check=True)
    subprocess.run(["find", str(src), "-type", "d", "-empty", "-delete"], check=True)
    packed = base / "SetupOSX.kvr"
    pack_archive(packed, src)
    return packed


class SetupRun:
    """A media folder with the setup bundle, its archive and control file,
    and a service folder, in a temporary home."""

    def __init__(self, base, archive, owner=None):
        self.base = base
        self.media = base / "media"
        self.service = base / "svc"
        self.home = base / "home"
        for folder in (self.media, self.home, self.home / "tmp"):
            folder.mkdir(parents=True)
        os.chmod(self.home / "tmp", 0o700)
        # Hard links where they can be (the bundle is large); a copy for a run
        # as another user, whose files are handed to that user.
        copy = shutil.copy2 if owner is not None else link_or_copy
        # Each run's bundle has a name of its own: a setup ends at once when
        # another copy of the same name runs anywhere on the machine.
        self.bundle = self.media / ("Ashen Vale Setup %s.app" % os.urandom(4).hex())
        shutil.copytree(setup_bundle(), self.bundle, symlinks=True, copy_function=copy)
        shutil.copy(archive, self.media / "SetupOSX.kvr")
        self.control(["rpntdir=%s" % self.service, "latestversion=1"])
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("TARNWELL_", "XDG_"))}
        self.env.update(HOME=str(self.home), XDG_DATA_HOME=str(self.home / "data"),
                        XDG_CONFIG_HOME=str(self.home / "config"), XDG_RUNTIME_DIR=str(self.home / "tmp"),
                        TARNWELL_TMP_DIR=str(self.home / "tmp"), TARNWELL_DISABLE_EXCEPTION_HANDLER="1",
                        TARNWELL_OPEN_URL_TOOL="/bin/true", QT_FONT_DPI="96", LANG="C.UTF-8", LANGUAGE="en",
                        # The desktop libraries under Qt's X11 platform keep buffers to the end.
                        ASAN_OPTIONS=(os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":"))
        if owner is not None:
            subprocess.run(["chown", "-R", "%d:%d" % (owner.pw_uid, owner.pw_gid), str(base)], check=True)
        self.owner = owner
        self.process = None

    def control(self, lines):
        path = self.bundle.with_suffix(".DEBUG")
        path.write_text("\n".join(lines) + "\n")
        path.chmod(0o644)

    def start(self, display, *options):
        command = [str(self.bundle / "Contents" / "MacOS" / "Ashen Vale Setup"), *options]
        if self.owner is not None:
            command = ["setpriv", "--reuid=%d" % self.owner.pw_uid, "--regid=%d" % self.owner.pw_gid,
                       "--clear-groups", "--"] + command
        env = dict(self.env, DISPLAY=display.display, QT_QPA_PLATFORM="xcb")
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, start_new_session=True)

    def wait(self, timeout):
        try:
            output, _ = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            output, _ = self.process.communicate()
            pytest.fail("the setup did not end:\n%s\n%s" % (output, self.log()))
        for marker in SANITIZER_MARKERS:
            assert marker not in output, output
        return self.process.returncode, output

    def log(self):
        logs = sorted(self.service.glob("Setup/*/Log/Setup-*.log"))
        return logs[-1].read_text(errors="replace") if logs else ""

    def stages(self):
        prefix = "Bootstrapper Stage: "
        return [line.split(prefix, 1)[1].strip() for line in self.log().splitlines() if prefix in line]

    def wait_for_log(self, text, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.log():
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.1)
        pytest.fail("no %r in the setup log:\n%s" % (text, self.log()))


def agent_status(port):
    request = urllib.request.Request("http://127.0.0.1:%d/agent" % port, headers={"PID": str(os.getpid())})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.loads(answer.read())


def stop_pid(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.1)
    os.kill(pid, signal.SIGKILL)


@pytest.fixture
def display():
    virtual = VirtualDisplay()
    yield virtual
    virtual.stop()


def launcher_processes(executable):
    """(pid, arguments) of every process running the executable."""
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if os.readlink(entry / "exe") == str(executable):
                    arguments = (entry / "cmdline").read_bytes().split(b"\0")[1:-1]
                    found.append((int(entry.name), [a.decode() for a in arguments]))
            except OSError:
                pass
    return found


def test_setup_run_with_the_real_agent(tmp_path, real_launcher_archive, display):
    """The whole run against the real Agent, which the setup extracts,
    starts and asks: the built launcher registered with it (its "/game"
    record) and started by it with the install arguments. The Agent keeps
    no update of the launcher, so that update ends as failed after ten
    seconds and, the first such failure being passed over, the launch
    follows."""
    run = SetupRun(tmp_path, real_launcher_archive)
    port = free_port()
    (run.service / "Agent").mkdir(parents=True)
    (run.service / "Agent" / "Agent.dat").write_text(str(port))
    executable = run.service / "Client" / "Tarnwell Launcher.app" / "Contents" / "MacOS" / "Tarnwell Launcher"
    run.start(display)
    agent_pid = None
    try:
        run.wait_for_log("Bootstrapper Stage: UPDATE_CLIENT", 90)
        status = agent_status(port)
        agent_pid = int(status["pid"])
        exe = os.readlink("/proc/%d/exe" % agent_pid)
        assert exe.startswith(str(run.service / "Agent" / "Agent.1" / "Agent.app" / "Contents" / "MacOS")), exe
        display.window("Ashen Vale Setup", timeout=30)
        text = shown_text(display, "setup-progress.png", "Updating setup files")
        assert "Updating setup files" in text, text
        code, _ = run.wait(90)
        client = AgentClient(port)
        client.introduce()
        record = client.get_json("/game/client")
        deadline = time.monotonic() + 30
        while not launcher_processes(executable) and time.monotonic() < deadline:
            time.sleep(0.2)
        launched = launcher_processes(executable)
    finally:
        if run.process.poll() is None:
            run.process.kill()
        for pid, _ in launcher_processes(executable):
            stop_pid(pid)
        if agent_pid:
            stop_pid(agent_pid)
    assert code == 0
    assert run.stages() == FIRST_STAGES + LAUNCHER_STAGES, run.stages()
    assert record["install_dir"] == str(run.service / "Client")
    assert record["launch_path"] == str(run.service / "Client" / "Tarnwell Launcher.app")
    tome = run.bundle / "Contents" / "Resources" / "Installer Tome 1.KVR"
    assert [arguments for _, arguments in launched] == [
        ["--install", "--tomepath=%s" % tome, "--game=ashvale_enus", "--webinstall"]]
    log = run.log()
    for line in ("We are currently up to date.", "Agent needs to update. Extracting Agent.",
                 "Launching agent: %s" % (run.service / "Agent" / "Agent.app"), "Done updating agent.",
                 "Client needs to update. Extracting Client.",
                 "Registering client at '%s' to agent." % (run.service / "Client"),
                 "The Agent reports no update of Tarnwell Launcher.", "Launch successful."):
        assert line in log, log
    assert "Bootstrap::run exited." in log and "Work complete." in log


def shown_text(display, name, part, timeout=30):
    """The display's text once it holds `part` (a window still being drawn
    shows it later), else the last text read."""
    read = [""]

    def holds():
        read[0] = ocr(screenshot(display, name))
        return part in read[0]
    wait_until(holds, timeout, step=0.3)
    return read[0]


def wait_for_file(path, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if path.exists() and path.stat().st_size:
            return True
        time.sleep(0.1)
    return False


def screenshot(display, name):
    path = artefacts() / name
    display.run("import", "-window", "root", str(path))
    return path


def error_codes(text):
    """The error codes in an OCR text. The window's font draws the digit 0
    without a slash, which OCR takes for the letter O now and then; error
    codes hold digits there."""
    import re
    return [m.group(1) + m.group(2).replace("O", "0") for m in re.finditer(r"(TRWPTS)([0-9O]{4}[0-9A-Z])", text)]


def ocr(image):
    """The text tesseract reads in the picture, enlarged three times."""
    if shutil.which("tesseract") is None:
        pytest.skip("tesseract is not installed")
    big = image.with_name(image.stem + "-x3.png")
    subprocess.run(["convert", str(image), "-trim", "-resize", "300%", str(big)], check=True, timeout=60)
    done = subprocess.run(["tesseract", str(big), "-"], capture_output=True, text=True, timeout=60)
    return " ".join(done.stdout.split())


class LauncherAgent:
    """A stand-in Agent on 127.0.0.1 for the launcher's part: it answers
    "/agent", knows no launcher until it is registered, reports the
    launcher's update done, and answers the first launch with a conflict
    and the next one with success; it keeps every request."""

    def __init__(self):
        import http.server
        import threading
        self.seen = []
        self.launches = 0
        agent = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def log_message(self, *args):
                pass

            def reply(self, status, body):
                data = json.dumps(body).encode()
                self.send_response(status)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def handle_any(self):
                length = int(self.headers.get("Content-Length", "0") or 0)
                body = self.rfile.read(length).decode() if length else ""
                agent.seen.append((self.command, self.path, body))
                status, answer = agent.answer(self.command, self.path)
                self.reply(status, answer)

            do_GET = do_POST = do_DELETE = handle_any

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def answer(self, method, path):
        registered = any(m == "POST" and p == "/install" for m, p, _ in self.seen)
        if path == "/agent":
            return 200, {"pid": os.getpid(), "state": 1004, "version": "1.0.0.0", "type": "retail",
                         "authorization": "0123456789ABCDEF0123456789ABCDEF"}
        if (method, path) == ("GET", "/game/client") and registered:
            return 200, {"current_version": 3, "install_dir": "x", "launch_path": "x"}
        if (method, path) in (("POST", "/install"), ("POST", "/update"), ("DELETE", "/update/client")):
            return 200, {}
        if (method, path) == ("GET", "/update/client"):
            return 200, {"state": 1004, "progress": 1.0}
        if (method, path) == ("POST", "/gamesession"):
            self.launches += 1
            if self.launches == 1:
                return 200, {"error": 2410, "conflict_uri": "/update/client"}
            return 200, {}
        return 404, {"error": 404}

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def test_setup_run_registers_updates_and_launches_the_launcher(tmp_path, setup_archive, display):
    """The whole run to its end: every stage once and in order, the launcher
    registered with its folder, updated, and started with the install
    arguments after one conflict was resolved; the program quits after the
    launch stage on its own."""
    archive = setup_archive
    run = SetupRun(tmp_path, archive)
    agent = LauncherAgent()
    (run.service / "Agent").mkdir(parents=True)
    (run.service / "Agent" / "Agent.dat").write_text(str(agent.port))
    try:
        run.start(display)
        code, _ = run.wait(90)
    finally:
        agent.stop()
    assert code == 0
    assert run.stages() == FIRST_STAGES + LAUNCHER_STAGES
    requests = [(m, p) for m, p, _ in agent.seen if p != "/agent"]
    assert requests == [("GET", "/game/client"), ("POST", "/install"), ("POST", "/update"),
                        ("GET", "/update/client"), ("POST", "/gamesession"), ("DELETE", "/update/client"),
                        ("POST", "/gamesession")]
    bodies = {(m, p): b for m, p, b in agent.seen}
    assert json.loads(bodies[("POST", "/install")]) == {"uid": "client", "install_dir": str(run.service / "Client")}
    launch = json.loads(bodies[("POST", "/gamesession")])
    tome = run.bundle / "Contents" / "Resources" / "Installer Tome 1.KVR"
    assert launch == {"uid": "client", "launch_arguments": [
        "--install", "--tomepath=%s" % tome, "--game=ashvale_enus", "--webinstall"]}
    assert '"uid":"client"' in bodies[("POST", "/update")].replace(" ", "").replace("\n", "").replace("\t", "")
    log = run.log()
    for line in ("Resolved Launch conflict.", "Launch successful.", "Tarnwell Launcher is up-to-date."):
        assert line in log, log
    # The extracted launcher carries the setup's locale in its database.
    assert json.loads((run.service / "Client" / ".agent.db").read_text())["locale"] == "enUS"


def test_error_option_shows_its_error_page_at_once(tmp_path, setup_archive, display):
    archive = setup_archive
    run = SetupRun(tmp_path, archive)
    run.start(display, "--error=7")
    try:
        window = display.window("Ashen Vale Setup", timeout=30)
        text = shown_text(display, "setup-error-7.png", "Error code: TRWPTS")
        assert "Error code: TRWPTS" in text and error_codes(text) == ["TRWPTS00007"], text
        assert "Failed to run a required program (Agent)" in text, text
        display.keys(window, "ctrl+q")
        code, _ = run.wait(30)
    finally:
        if run.process.poll() is None:
            run.process.kill()
    assert code == 0
    assert run.stages() == []
    assert "Error code is set. Displaying error message." in run.log()


def test_a_user_whose_elevation_is_denied_sees_the_relaunch_error(setup_archive, display):
    """Without administrator rights the setup asks to run elevated; the
    elevation tool declines, so the relaunch fails and its error shows."""
    import tempfile
    archive = setup_archive
    user = pwd.getpwnam("nobody")
    if os.geteuid() != 0:
        pytest.skip("needs root to run the setup as another user")
    base = Path(tempfile.mkdtemp(prefix="setup-denied-", dir=str(binary_dir())))
    try:
        os.chmod(base, 0o755)
        run = SetupRun(base / "run", archive, owner=user)
        deny = base / "deny-elevation"
        deny.write_text("#!/bin/sh\necho \"$@\" > %s\nexit 126\n" % (base / "asked.txt"))
        deny.chmod(0o755)
        os.chown(base, user.pw_uid, user.pw_gid)
        run.env.update(TARNWELL_ELEVATE_TOOL=str(deny),
                       TARNWELL_ELEVATE_HELPER=str(binary_dir() / "bundles" / "tarnwell-elevate"))
        run.start(display)
        try:
            window = display.window("Ashen Vale Setup", timeout=60)
            text = shown_text(display, "setup-elevation-denied.png", "Failed to run a required program")
            assert "Failed to run a required program (Tarnwell Setup)." in text, text
            display.keys(window, "ctrl+q")
            code, _ = run.wait(30)
        finally:
            if run.process.poll() is None:
                run.process.kill()
        assert code == 0
        assert run.stages() == ["CHECK_PERMISSIONS", "CHECK_RUNNING_INSTANCE", "CHECK_ELEVATION", "TRIGGER_RESTART"]
        asked = (base / "asked.txt").read_text()
        assert str(run.bundle) in asked and "--elevated" in asked, asked
        assert "Running as Admin." not in run.log()
    finally:
        shutil.rmtree(base, ignore_errors=True)


def only_owners_may_change(path):
    """No folder from `path` up is another user's or writable by group or others."""
    for folder in [path, *path.parents]:
        st = os.lstat(folder)
        if st.st_uid not in (0, os.geteuid()) or st.st_mode & 0o022:
            return False
    return True


@pytest.fixture
def trusted_folder():
    """A fresh folder the setup may start programs from as root: below the
    build folder when only its owners may change it (a clone may lie below
    the shared /tmp), else below root's /run."""
    import tempfile
    for base in (binary_dir(), Path("/run")):
        if only_owners_may_change(base) and os.access(base, os.W_OK):
            folder = Path(tempfile.mkdtemp(prefix="setup-newer-", dir=str(base)))
            os.chmod(folder, 0o755)
            yield folder
            shutil.rmtree(folder, ignore_errors=True)
            return
    pytest.skip("no folder here that only its owners may change")


def test_a_newer_setup_in_the_setup_folder_takes_over(trusted_folder, setup_archive, display):
    """A setup folder copy newer than the running setup is started in its
    place with what the user started (--processpath) and the tome, and this
    run ends before it touches the Agent."""
    archive = setup_archive
    tmp_path = trusted_folder
    run = SetupRun(tmp_path, archive)
    newer = run.service / "Setup" / "ashvale_enus" / BUNDLE / "Contents"
    (newer / "MacOS").mkdir(parents=True)
    (newer / "Info.plist").write_text(
        "<plist><dict><key>CFBundleExecutable</key><string>Ashen Vale Setup</string>"
        "<key>CFBundleVersion</key><string>1.0.0.5</string></dict></plist>\n")
    started = tmp_path / "started.txt"
    script = newer / "MacOS" / "Ashen Vale Setup"
    script.write_text('#!/bin/sh\nfor a in "$@"; do printf "%%s\\n" "$a"; done > "%s"\n' % started)
    script.chmod(0o755)
    run.env["TARNWELL_ELEVATE_HELPER"] = str(binary_dir() / "bundles" / "tarnwell-elevate")
    run.start(display)
    code, _ = run.wait(60)
    assert code == 0
    assert run.stages() == FIRST_STAGES[:4] + ["TRIGGER_RESTART"]
    assert wait_for_file(started, 20), run.log()
    arguments = started.read_text()
    assert '--processpath="%s"' % run.bundle in arguments, arguments
    assert "--tomepath=" in arguments and "--elevated" in arguments, arguments
    assert not (run.service / "Agent" / "Agent.app").exists()

