"""The player's whole path with the build's own media, under Xvfb: the
setup program beside its setup archive, started with the publisher
stand-in's options only, extracts and starts the Agent and the launcher;
the launcher installs the sample game through its screens (install,
options, progress), the first update ends it, and PLAY starts the game.
Also the same start with a damaged setup archive and with a full disk,
which end on the setup's error page. Screenshots of every step are kept
in the build's Testing/player-path/ folder.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import SANITIZER_MARKERS, AgentClient, binary_dir, free_port, wait_until
from fault_reporter_support import VirtualDisplay

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "Tools" / "Publisher"))
import publisher  # noqa: E402

SETUP = "Ashen Vale Setup"
LAUNCHER = "Tarnwell Launcher"
STAGES = ["CHECK_PERMISSIONS", "CHECK_RUNNING_INSTANCE", "CHECK_ELEVATION", "UPDATE_BOOTSTRAPPER", "EXTRACT_AGENT",
          "START_AGENT", "UPDATE_AGENT", "CHECK_CLIENT", "EXTRACT_CLIENT", "INSTALL_CLIENT", "UPDATE_CLIENT",
          "LAUNCH_CLIENT"]


def artefacts(name="player-path"):
    folder = binary_dir() / "Testing" / name
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def media():
    bundles = binary_dir() / "bundles"
    if not (bundles / "SetupOSX.kvr").exists() or not publisher.setup_executable(bundles).exists():
        pytest.skip("the setup program's media are not built")
    return bundles


def ocr(image, box=None, line=False, light_text=True, threshold=55):
    """The text tesseract reads in the picture, or in the part of it that
    box, (x, y, width, height), gives: as black on white (the launcher's
    light text on dark is turned round), enlarged, with a margin; line for a
    single line of text; threshold parts the text from its ground (small
    grey text wants a higher one)."""
    big = image.with_name(image.stem + "-ocr.png")
    crop = ["-crop", "%dx%d+%d+%d" % (box[2], box[3], box[0], box[1]), "+repage"] if box else []
    turn = ["-negate"] if light_text else []
    subprocess.run(["convert", str(image), *crop, "-colorspace", "gray", *turn, "-resize", "400%", "-threshold", f"{threshold}%",
                    "-bordercolor", "white", "-border", "40", str(big)], check=True, timeout=60)
    done = subprocess.run(["tesseract", str(big), "-", "--psm", "7" if line else "11"], capture_output=True,
                          text=True, timeout=60)
    big.unlink()
    return " ".join(done.stdout.split())


def window_part(display, window, left, top, right=1.0, bottom=1.0):
    """The box of a window's part between the fractions given of its width and height."""
    shell = display.run("xdotool", "getwindowgeometry", "--shell", window).stdout
    geometry = dict(line.split("=", 1) for line in shell.split())
    x, y, width, height = (int(geometry[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
    return x + int(left * width), y + int(top * height), int((right - left) * width), int((bottom - top) * height)


def error_code(text):
    """The setup's error code in an OCR text, "TRWPTS" and five characters.
    Its font's 0 reads as O now and then, and a run of them one too long."""
    found = re.search(r"Error code: TRWPTS([0O]{3,5})([0-9A-Z])\b", text)
    return "TRWPTS" + "0" * 4 + found.group(2) if found and len(found.group(1)) >= 3 else None


class Player:
    """A player's home in a temporary folder, the setup media as the build
    made them, and what the setup started there."""

    def __init__(self, base, display, served, archive=None, shots="player-path"):
        self.base = base
        self.display = display
        self.shots = shots
        self.home = base / "home"
        for folder in (self.home / "tmp", self.home / "users", self.home / "Desktop"):
            folder.mkdir(parents=True)
        os.chmod(self.home / "tmp", 0o700)
        bundles = media()
        folder = base / "media"
        folder.mkdir()
        # A name of its own: a setup ends at once when another copy of the
        # same name runs anywhere on the machine.
        self.bundle = folder / f"{SETUP} {os.urandom(4).hex()}.app"
        subprocess.run(["cp", "-al", str(bundles / f"{SETUP}.app"), str(self.bundle)], check=True)
        shutil.copy(archive or bundles / "SetupOSX.kvr", folder / "SetupOSX.kvr")
        self.service = self.home / "users" / "Shared" / "Rallypoint"
        # The Agent's port: a free one, so that Agents of other runs on this
        # machine are not asked.
        (self.service / "Agent").mkdir(parents=True)
        (self.service / "Agent" / "Agent.dat").write_text(str(free_port()))
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("TARNWELL_", "XDG_"))}
        self.env.update(
            HOME=str(self.home), XDG_DATA_HOME=str(self.home / "data"), XDG_CONFIG_HOME=str(self.home / "config"),
            XDG_RUNTIME_DIR=str(self.home / "tmp"), TARNWELL_TMP_DIR=str(self.home / "tmp"),
            TARNWELL_USERS_DIR=str(self.home / "users"), TARNWELL_DISABLE_EXCEPTION_HANDLER="1",
            TARNWELL_OPEN_URL_TOOL="/bin/true", TARNWELL_SOUND_OUTPUT="null", QT_FONT_DPI="96", LANG="C.UTF-8",
            LANGUAGE="en", DISPLAY=display.display, QT_QPA_PLATFORM="xcb",
            # The desktop libraries under Qt's X11 platform keep buffers to the end.
            ASAN_OPTIONS=(os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":"))
        self.env.update(served.setup_environment())
        self.served = served
        self.setup = None

    def start_setup(self):
        command = [str(self.bundle / "Contents" / "MacOS" / SETUP), *self.served.setup_options()]
        self.output = open(self.base / "setup.out", "w")
        self.setup = subprocess.Popen(command, env=self.env, stdout=self.output, stderr=subprocess.STDOUT,
                                      start_new_session=True)

    def setup_log(self):
        logs = sorted(self.service.glob("Setup/*/Log/Setup-*.log"))
        return logs[-1].read_text(errors="replace") if logs else ""

    def stages(self):
        prefix = "Bootstrapper Stage: "
        return [line.split(prefix, 1)[1].strip() for line in self.setup_log().splitlines() if prefix in line]

    def launcher_log(self):
        """The log of the launcher that ran last: a launcher logs in its bundle's folder, which is the
        shared bundle's until a newer build runs from its own version folder."""
        client = self.service / "Client"
        logs = [p for p in [client / "Logs" / f"{LAUNCHER}.log", *client.glob(f"{LAUNCHER}.*/Logs/{LAUNCHER}.log")]
                if p.exists()]
        return max(logs, key=lambda p: p.stat().st_mtime_ns).read_text(errors="replace") if logs else ""

    def agent_errors(self):
        return "".join(p.read_text(errors="replace") for p in self.service.glob("Agent/Agent.*/Logs/AgentErrors*.log"))

    def screens(self):
        return re.findall(r"\[UIController\] Opening Screen \[(\w*)\]", self.launcher_log())

    def shot(self, name):
        path = artefacts(self.shots) / name
        self.display.run("import", "-window", "root", str(path))
        return path

    def processes(self):
        """Pids of what runs from this player's folders (Agent, launcher, game)."""
        found = []
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit():
                try:
                    if os.readlink(entry / "exe").startswith(str(self.base)):
                        found.append(int(entry.name))
                except OSError:
                    pass
        return found

    def game_processes(self, game):
        found = []
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit():
                try:
                    if str(game) in (entry / "cmdline").read_bytes().decode(errors="replace"):
                        found.append(int(entry.name))
                except OSError:
                    pass
        return found

    def stop(self):
        if self.setup and self.setup.poll() is None:
            self.setup.kill()
            self.setup.wait(timeout=30)
        for pid in self.processes():
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        # The game runs in a session of its own, with the window it shows.
        for pid in self.game_processes(self.home / "Games"):
            try:
                os.killpg(os.getpgid(pid), signal.SIGKILL)
            except ProcessLookupError:
                pass
        wait_until(lambda: not self.processes(), 30)
        for pid in self.processes():
            os.kill(pid, signal.SIGKILL)


@pytest.fixture(scope="module")
def display():
    """Xvfb with a window manager, as a player's desktop has: the Agent
    brings the programs it starts to the front through it."""
    if not shutil.which("openbox"):
        pytest.skip("openbox is not installed")
    made = VirtualDisplay()
    manager = subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=made.display),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert wait_until(lambda: "_NET_CLIENT_LIST" in made.run("xprop", "-root").stdout, 20), "openbox did not start"
    yield made
    manager.terminate()
    manager.wait(timeout=10)
    made.stop()


@pytest.fixture
def served(tmp_path):
    made = publisher.Publisher(tmp_path / "publisher", media())
    yield made
    made.stop()


@pytest.fixture
def player(tmp_path, display, served):
    made = Player(tmp_path, display, served)
    yield made
    made.stop()


def error_lines(text):
    """Log lines that report an error or a failure."""
    return [line for line in text.splitlines() if re.search(r"error|fail", line, re.I)]


def test_a_player_installs_and_plays_the_game_from_the_setup_media(player, display):
    player.start_setup()
    assert wait_until(lambda: "InstallScreen" in player.screens() or player.setup.poll() not in (None, 0), 120), \
        player.setup_log()[-3000:]
    assert player.setup.wait(timeout=60) == 0
    assert player.stages() == STAGES, player.stages()
    setup_log = player.setup_log()
    for line in ("We are currently up to date.", "Tarnwell Launcher is up-to-date.", "Launch successful."):
        assert line in setup_log, setup_log
    window = display.window("Ashen Vale", timeout=30)
    player.shot("1-install-screen.png")

    # INSTALL: the window takes keys once it is up.
    assert display.keys_until(window, ["Return"], lambda: "OptionsScreen" in player.screens()), \
        player.launcher_log()
    target = player.home / "Games" / "Ashen Vale"
    read = {}

    def options_shown():
        shot = player.shot("2-options-screen.png")
        read["folder"] = ocr(shot, window_part(display, window, 0.03, 0.70, 0.75, 0.77), line=True)
        read["size"] = ocr(shot, window_part(display, window, 0.03, 0.85, 0.45, 0.91), line=True)
        shown = read["folder"].split(":", 1)[-1].replace(" ", "")  # after the field's label
        return shown.startswith("/") and str(target).replace(" ", "").startswith(shown[:12])
    # The folder the Agent offers (the field shows its start) and the 64 MiB
    # the publisher asks for.
    assert wait_until(options_shown, 60, step=0.5), (read, target)
    assert re.fullmatch(r"0\.0[67] ?GB required", read["size"]), read

    # The licence read to its end (once its page has loaded) enables Accept,
    # which takes the folder and languages as offered.
    assert display.keys_until(window, ["End", "Return"], lambda: "newState: Installing" in player.launcher_log(), 90), \
        player.launcher_log()

    def percent():
        read = ocr(player.shot("3-progress.png"), window_part(display, window, 0.69, 0.80, 0.76, 0.85), line=True,
                   threshold=70)
        found = re.match(r"(\d{1,3})%", read)
        return int(found.group(1)) if found else None
    # The bar moves while the game comes down and installs (the install data
    # say how much of the whole each part is).
    # A loaded machine may take longer to read the bar than the install takes
    # to fill it: a read below full before the install completed shows it moved.
    reads = []

    def moved_or_done():
        reads.append(percent())
        return 0 < (reads[-1] or 0) < 100 or "newState: InstallComplete" in player.launcher_log()
    assert wait_until(moved_or_done, 120, step=0.3), player.launcher_log()[-2000:]
    assert any(read is not None and read < 100 for read in reads), (reads, player.launcher_log()[-2000:])
    assert wait_until(lambda: re.search(r"InstallComplete|Error occurred", player.launcher_log()), 180), \
        player.launcher_log()[-3000:]
    def complete_shown():
        shot = player.shot("4-install-complete.png")
        read["status"] = ocr(shot, window_part(display, window, 0.03, 0.86, 0.5, 0.93), line=True)
        read["button"] = ocr(shot, window_part(display, window, 0.83, 0.81, 0.955, 0.88), line=True)
        return read["status"] == "Install complete" and read["button"] == "PLAY"
    assert wait_until(complete_shown, 30, step=0.5), read
    assert "gameIsPlayable [1]" in player.launcher_log()
    # The Agent says so too: its first update ended the install.
    agent = AgentClient(int((player.service / "Agent" / "Agent.dat").read_text()))
    agent.introduce()
    assert agent.get_json(f"/install/{publisher.UID}")["state"] == 1004
    game = agent.get_json(f"/game/{publisher.UID}")
    assert game["playable"] is True and game["current_version"] == publisher.BUILD, game
    assert (target / "Data" / "world.dat").exists()  # the first update streamed the game's data
    assert (target / publisher.GAME / "Contents" / "Info.plist").exists()

    # PLAY is the screen's default button.
    assert display.keys_until(window, ["Return"], lambda: (target / "args.txt").exists()), \
        player.launcher_log()[-3000:]
    if shutil.which("xmessage"):  # the sample game shows a window of its own
        assert wait_until(lambda: display.run("xdotool", "search", "--onlyvisible", "--class", "Xmessage").stdout, 30)
    player.shot("5-game-running.png")
    assert wait_until(lambda: "[FlowController] Game Launched Successfully" in player.launcher_log(), 30)
    # The Agent's error log holds its header and nothing else.
    assert [line for line in player.agent_errors().splitlines() if line and not line.startswith("#")] == []
    assert error_lines(player.launcher_log()) == []
    output = (player.base / "setup.out").read_text(errors="replace")
    for marker in SANITIZER_MARKERS:
        assert marker not in output, output


AGENT_PART = "Agent\\Agent.app\\Contents\\MacOS\\Agent"
LAUNCHER_PART = "Client\\Tarnwell Launcher.app\\Contents\\Info.plist"


def damaged_copy(folder, entry):
    """The build's setup archive with bytes of a stored file's data changed
    (a program of the Agent's or the launcher's part, in the middle of its data)."""
    from installer_support import entries
    archive = folder / "SetupOSX.kvr"
    shutil.copy(media() / "SetupOSX.kvr", archive)
    offset, stored = entries(archive)[entry]
    with open(archive, "r+b") as data:
        data.seek(offset + stored // 2)
        chunk = data.read(4096)
        data.seek(offset + stored // 2)
        data.write(bytes(b ^ 0x5A for b in chunk))
    return archive


@pytest.fixture
def small_disk(tmp_path):
    """The player's home on a tmpfs far too small for the Agent and the launcher."""
    if os.geteuid() != 0:
        pytest.skip("needs root to mount a tmpfs")
    home = tmp_path / "home"
    home.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m,mode=0755", "tmpfs", str(home)], check=True)
    yield home
    subprocess.run(["umount", "-l", str(home)], check=False)


# (fault, damaged part, the log line of one more extraction, code, title)
@pytest.mark.parametrize("fault,part,extracting,code,title", [
    ("damaged archive", AGENT_PART, "Extracting Agent.", "TRWPTS0000F", "Failed to open a required file."),
    ("damaged launcher part", LAUNCHER_PART, "Extracting Client.", "TRWPTS0000F", "Failed to open a required file."),
    ("full disk", None, "Extracting Agent.", "TRWPTS0000G",
     "Failed to install a required program due to insufficient space")])
def test_a_setup_that_cannot_put_its_programs_in_place_ends_on_its_error_page(tmp_path, display, served, request,
                                                                              fault, part, extracting, code, title):
    if fault == "full disk":
        request.getfixturevalue("small_disk")
        archive = None
    else:
        (tmp_path / "damaged").mkdir()
        archive = damaged_copy(tmp_path / "damaged", part)
    player = Player(tmp_path, display, served, archive)
    try:
        player.start_setup()
        window = display.window("Ashen Vale Setup", timeout=60)
        # The error page, or an extraction that runs again and again: a
        # setup that loops has failed.
        wait_until(lambda: "Bootstrap::run exited." in player.setup_log() or player.setup.poll() is not None
                   or player.setup_log().count(extracting) > 20, 90)
        extractions = player.setup_log().count(extracting)
        assert "Bootstrap::run exited." in player.setup_log(), (
            f"{fault}: no error page after {extractions} extractions\n" + player.setup_log()[-3000:])
        assert extractions < 10, player.setup_log()[-3000:]
        text = wait_until(lambda: error_page_text(player, display, window, fault, title), 30)
        assert text and title in text and error_code(text) == code, player.last_ocr
        display.keys(window, "ctrl+q")
        assert player.setup.wait(timeout=30) == 0
        assert not player.processes() or "START_AGENT" in player.stages()
    finally:
        player.stop()


def error_page_text(player, display, window, fault, title):
    """The error page's text once the page shows the title, else None."""
    text = ocr(player.shot(f"setup-{fault.replace(' ', '-')}.png"), window_part(display, window, 0, 0, 1, 1),
               light_text=False)
    player.last_ocr = text
    return text if title in text and error_code(text) else None
