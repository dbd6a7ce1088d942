"""Tarnwell Launcher.app, the launcher program, as a player starts it: under
Xvfb, against the real Agent (started through the Agent Selector from a
temporary Agent root), one launcher per user."""
import http.server
import json
import os
import re
import shutil
import signal
import subprocess
import threading
import time

import pytest

from conftest import AgentRoot, binary_dir, built_agent_bundle, wait_until
from fault_reporter_support import VirtualDisplay
from test_launcher_agentctl import free_port
from test_launcher_flow import stop_game
from test_products_games import make_game

UID = "roe_enus"
LAUNCHER = "Tarnwell Launcher"


def artefact_dir():
    folder = binary_dir() / "test-artefacts" / "launcher"
    folder.mkdir(parents=True, exist_ok=True)
    return folder


class VersionService:
    """The publisher's version service on 127.0.0.1: every query is answered
    with the install data address of the game."""

    def __init__(self):
        answer = b'<v><record program="troe" component="Mac">http://127.0.0.1:9/roe/</record></v>'
        served = self.queries = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = min(int(self.headers.get("Content-Length", "0")), 65536)
                served.append(self.rfile.read(length).decode(errors="replace"))
                self.send_response(200)
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = "http://127.0.0.1:%d/patch" % self.server.server_address[1]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class LauncherProgram:
    """The online service's folder as the setup leaves it: the Agent root
    ("Agent", where the launcher's Agent client looks) and the launcher's
    own product ("Client", holding the launcher bundle), known to the Agent."""

    def __init__(self, tmp_path, display, service):
        self.service = service
        bundles = binary_dir() / "bundles"
        source = bundles / f"{LAUNCHER}.app"
        if not (source / "Contents" / "MacOS" / LAUNCHER).exists():
            pytest.skip("the launcher bundle is not built")
        self.root = AgentRoot(tmp_path)
        self.agent_root = self.root.home / "users" / "Shared" / "Rallypoint" / "Agent"
        number, agent = built_agent_bundle()
        shutil.copytree(agent, self.agent_root / f"Agent.{number}" / "Agent.app", symlinks=True)
        for name in ("Agent.app", "Fault Reporter.app"):
            if not (bundles / name).exists():
                pytest.skip(f"{name} is not built")
            shutil.copytree(bundles / name, self.agent_root / name, symlinks=True)
        (self.agent_root / "Agent.dat").write_text(str(free_port()))
        self.agent = self.agent_root / f"Agent.{number}" / "Agent.app" / "Contents" / "MacOS" / "Agent"
        self.place = self.agent_root.parent / "Client"
        shutil.copytree(source, self.place / f"{LAUNCHER}.app", symlinks=True)
        self.executable = self.place / f"{LAUNCHER}.app" / "Contents" / "MacOS" / LAUNCHER
        self.snapshots = tmp_path / "snapshots"
        self.snapshots.mkdir()
        self.env = dict(self.root.env)
        self.env.update({
            "DISPLAY": display.display,
            "QT_QPA_PLATFORM": "xcb",
            "QT_FONT_DPI": "96",
            "TARNWELL_SOUND_OUTPUT": "null",
            "TARNWELL_SNAPSHOT_DIR": str(self.snapshots),
            # The publisher's services and pages stay on the loopback.
            "TARNWELL_VERSION_HOST": "http://127.0.0.1:9",
            "TARNWELL_LINK_HOST": "http://127.0.0.1:9",
            "TARNWELL_OPEN_URL_TOOL": "/bin/true",
            # WebKit, D-Bus and the platform plug-ins keep memory past the
            # process's end; the launcher's own objects are checked offscreen.
            "ASAN_OPTIONS": (self.root.env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":"),
        })
        self.processes = []

    def record_client(self, games=None):
        """A first Agent run leaves its "agent.db"; the launcher's own product
        (and the games given, {uid: folder}) are added to it."""
        agent = subprocess.Popen([str(self.agent)], env=self.root.env, cwd=str(self.root.base),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        database = self.agent_root / "agent.db"
        try:
            assert wait_until(database.exists, 60), "the Agent wrote no agent.db"
        finally:
            agent.terminate()
            agent.wait(timeout=60)
        saved = json.loads(database.read_text())
        saved["/game/Client"] = {"resource": {"game": {
            "product": "Client", "install_dir": str(self.place), "binary_launch_path": f"{LAUNCHER}.app",
            "patch_url": self.service.url}}, "links": ["/game/Client"]}
        saved["/game"]["resource"]["gameroot"].append("Client")
        for uid, folder in (games or {}).items():
            saved["/game/" + uid] = {"resource": {"game": {
                "product": "ROE", "install_dir": str(folder), "binary_launch_path": "Game.app",
                "current_version": 5}}, "links": ["/game/" + uid]}
            saved["/game"]["resource"]["gameroot"].append(uid)
        database.write_text(json.dumps(saved))

    def start(self, *args):
        out = open(self.root.base / f"launcher-{len(self.processes)}.out", "wb")
        process = subprocess.Popen([str(self.executable), *args], env=self.env, cwd="/", stdout=out,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        out.close()
        self.processes.append(process)
        return process

    def log(self):
        path = self.place / "Logs" / f"{LAUNCHER}.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def screens(self):
        return re.findall(r"\[UIController\] Opening Screen \[(\w*)\]", self.log())

    def stop(self):
        for process in self.processes:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        # The Agent the launcher started, found by its executable in this root.
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                exe = os.readlink(f"/proc/{entry}/exe")
            except OSError:
                continue
            if exe.startswith(str(self.agent_root)):
                os.kill(int(entry), signal.SIGTERM)
                wait_until(lambda: not os.path.exists(f"/proc/{entry}"), 30)


@pytest.fixture(scope="module")
def display():
    made = VirtualDisplay()
    yield made
    made.stop()


@pytest.fixture
def program(tmp_path, display):
    service = VersionService()
    made = LauncherProgram(tmp_path, display, service)
    made.record_client()
    yield made
    made.stop()
    service.stop()


def test_a_launcher_for_a_game_not_installed_opens_its_install_screen(program, display):
    first = program.start(f"--game={UID}")
    assert wait_until(lambda: "InstallScreen" in program.screens() or first.poll() is not None, 60), program.log()
    assert first.poll() is None, program.log()
    log = program.log()
    states = re.findall(r"newState: (\w+)", log)
    assert states[:2] == ["Init", "ConfigAgent"], log
    assert states[-1] == "InstallWelcome", log
    assert "Loaded \"en_US\" locale table" in log
    # The crash handler hands its reports to the Fault Reporter in the Agent's folder.
    reporter = program.agent_root / "Fault Reporter.app" / "Contents" / "MacOS" / "Fault Reporter"
    assert f"Crash reports go to [{reporter}]" in log, log
    assert wait_until(lambda: (program.snapshots / "InstallScreen.png").exists(), 10)
    # No dialog shows by itself: the main window's own dialogs wait for the player.
    assert sorted(p.name for p in program.snapshots.iterdir()) == ["InstallScreen.png"]
    time.sleep(1)  # the window settles on the display
    shutil.copy(program.snapshots / "InstallScreen.png", artefact_dir() / "install_screen.png")
    display.run("import", "-window", "root", str(artefact_dir() / "install_screen_display.png"))
    assert display.window("Realm of Embers")


def test_a_second_launcher_hands_over_to_the_first_and_ends(program):
    first = program.start(f"--game={UID}")
    assert wait_until(lambda: "Opening Screen" in program.log() or first.poll() is not None, 60), program.log()
    started = time.monotonic()
    second = program.start("--igr", f"--game={UID}")
    assert second.wait(timeout=30) == 0
    elapsed = time.monotonic() - started
    # Ten pauses of half a second, then one exchange with the running launcher.
    assert 4.5 <= elapsed < 16, elapsed
    log = program.log()
    assert "Another instance is already running.  Shutting down...\n" in log
    assert wait_until(lambda: "Activated by another launcher (activateMainWidget)" in program.log(), 10), log
    assert first.poll() is None
    assert log.count("Starting ") == 2


def test_an_installed_game_is_played_from_the_launcher_and_the_launcher_ends(tmp_path, display):
    service = VersionService()
    program = LauncherProgram(tmp_path, display, service)
    game = make_game(tmp_path / "games" / "RoE")
    try:
        program.record_client({UID: game})
        launcher = program.start(f"--game={UID}", f"--gamePath={game}", "--offline")
        assert wait_until(lambda: "newState: UpdateSkipped" in program.log() or launcher.poll() is not None,
                          60), program.log()
        window = display.window("Realm of Embers")
        time.sleep(1)  # the screen settles in its "up to date" mode
        display.run("import", "-window", "root", str(artefact_dir() / "play_screen_display.png"))
        display.keys(window, "Return")  # Play is the screen's default button
        assert launcher.wait(timeout=60) == 0, program.log()
        log = program.log()
        states = re.findall(r"newState: (\w+)", log)
        assert states[-3:] == ["UpdateSkipped", "Launching", "Exit"], log
        assert "[FlowController] Game Launched Successfully" in log
        assert "[HardwareAndDriverCheck]" not in log  # no table served, no device judged
        assert wait_until(lambda: (game / "args.txt").exists(), 15)
        stop_game(game)
    finally:
        program.stop()
        service.stop()
