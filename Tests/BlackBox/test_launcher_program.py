"""Tarnwell Launcher.app, the launcher program, as a player starts it: under
Xvfb, against the real Agent (started through the Agent Selector from a
temporary Agent root), one launcher per user."""
import http.server
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import threading
import time

import pytest

from conftest import AgentRoot, binary_dir, built_agent_bundle, link_or_copy, wait_until
from fault_reporter_support import VirtualDisplay
from test_launcher_agentctl import free_port
from test_launcher_flow import stop_game
from test_products_games import make_game
from test_products_install import Seeder, bundle_source, installer_data

UID = "roe_enus"
LAUNCHER = "Tarnwell Launcher"


def install_bundle(source, target):
    shutil.copytree(source, target, symlinks=True, copy_function=link_or_copy)


def port_answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def artefact_dir():
    folder = binary_dir() / "test-artefacts" / "launcher"
    folder.mkdir(parents=True, exist_ok=True)
    return folder


class VersionService:
    """The publisher's services on 127.0.0.1: every version query is
    answered with the game's install data address, below which the files
    given are served."""

    def __init__(self, files=None):
        self.files = dict(files or {})
        served = self.queries = []
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = min(int(self.headers.get("Content-Length", "0")), 65536)
                served.append(self.rfile.read(length).decode(errors="replace"))
                program = re.search(r'<version program="(\w+)"', served[-1])
                name = program.group(1).encode() if program else b""
                self.answer(200, b'<v><record program="%s" component="Mac">%s/%s/</record></v>'
                            % (name, service.base.encode(), name))

            def do_GET(self):
                body = service.files.get(self.path)
                self.answer(200 if body is not None else 404, body or b"")

            def answer(self, status, body):
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.url = self.base + "/patch"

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
        install_bundle(agent, self.agent_root / f"Agent.{number}" / "Agent.app")
        for name in ("Agent.app", "Fault Reporter.app"):
            if not (bundles / name).exists():
                pytest.skip(f"{name} is not built")
            install_bundle(bundles / name, self.agent_root / name)
        (self.agent_root / "Agent.dat").write_text(str(free_port()))
        self.agent = self.agent_root / f"Agent.{number}" / "Agent.app" / "Contents" / "MacOS" / "Agent"
        self.place = self.agent_root.parent / "Client"
        install_bundle(source, self.place / f"{LAUNCHER}.app")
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
        port = int((self.agent_root / "Agent.dat").read_text())
        try:
            assert wait_until(lambda: agent.poll() is None and port_answers(port), 60), "the Agent did not start"
        finally:
            agent.terminate()  # it saves its database as it ends
            agent.wait(timeout=60)
        database = self.agent_root / "agent.db"
        assert wait_until(database.exists, 30), "the Agent wrote no agent.db"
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

    def client_log(self):
        path = self.place / "Logs" / "agentclient.log"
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
        display.run("import", "-window", "root", str(artefact_dir() / "play_screen_display.png"))
        # Play is the screen's default button.
        assert display.keys_until(window, ["Return"], lambda: "newState: Launching" in program.log()), program.log()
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


def test_a_game_is_installed_through_the_screens_from_a_local_seeder(tmp_path, display):
    """Install, licence, folder and languages through the screens; the Agent
    downloads the source from a seeder on 127.0.0.2 and runs its installer,
    which installs the game's bundle from the source's archive. The game
    takes no updates on demand ("manual update"), so the installation ends
    the task: the screen says so and PLAY starts the game."""
    uid = "ashvale_enus"  # the installer's rules are the first game's
    source = bundle_source(installer_data(tmp_path / "seed" / "AshenValeSource"))
    (source / "payload.bin").write_bytes(os.urandom(1 << 20))
    swarm_folder = tmp_path / "swarm"
    swarm_folder.mkdir()
    swarm = Seeder(swarm_folder, source)
    games = tmp_path / "games"
    games.mkdir()
    service = VersionService()
    blob = {"config": {"product": "av", "binary_launch_path": "Game.app", "update_method": "manual update",
                       "game_dir": str(games / "Ashen Vale"),
                       "tome_torrent": service.base + "/tav/source.torrent",
                       "form": {"language": {"list": ["enUS", "deDE"], "default": ["enUS"]},
                                "game_dir": {"required_space": 1 << 20, "default": f"{games}/",
                                             "dirname": "Ashen Vale"}}}}
    service.files = {"/tav/source.torrent": swarm.torrent.read_bytes(),
                     f"/tav/{uid}_web_unencrypted_mac.blob": json.dumps(blob).encode()}
    program = LauncherProgram(tmp_path, display, service)
    try:
        program.record_client()
        launcher = program.start(f"--game={uid}")
        assert wait_until(lambda: "InstallScreen" in program.screens() or launcher.poll() is not None, 60), \
            program.log()
        window = display.window("Ashen Vale")
        assert display.keys_until(window, ["Return"], lambda: "OptionsScreen" in program.screens()), program.log()
        display.run("import", "-window", "root", str(artefact_dir() / "install_options_display.png"))
        # The licence read to its end (once its page has loaded) enables
        # Accept, which takes the folder and languages as offered.
        assert display.keys_until(window, ["End", "Return"], lambda: "newState: Installing" in program.log(), 90), \
            program.log()
        target = games / "Ashen Vale"
        log = program.log()
        assert f"Target Dir[{target}]" in log and 'Target Language["enUS"]' in log, log
        assert wait_until(lambda: "Installation complete." in program.client_log(), 90), program.log()
        assert '"state" : 1001' in program.client_log()  # the source came down from the seeder first
        assert (target / "Saves").is_dir()  # the installer's file list ran in the chosen folder
        display.run("import", "-window", "root", str(artefact_dir() / "install_progress_display.png"))
        assert wait_until(lambda: "newState: InstallComplete" in program.log(), 30), program.log()
        states = re.findall(r"newState: (\w+)", program.log())
        assert states[-4:] == ["InstallWelcome", "InstallOptions", "Installing", "InstallComplete"], states
        assert '"playable" : true' in program.client_log()
        assert launcher.poll() is None
        display.run("import", "-window", "root", str(artefact_dir() / "install_then_play_display.png"))
        assert display.keys_until(window, ["Return"], lambda: "newState: Launching" in program.log()), program.log()
        assert launcher.wait(timeout=60) == 0, program.log()
        assert "[FlowController] Game Launched Successfully" in program.log()
        assert wait_until(lambda: (target / "args.txt").exists(), 15)
        stop_game(target)
    finally:
        program.stop()
        service.stop()
        swarm.stop()
