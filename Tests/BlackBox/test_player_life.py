"""The player's life after the first play, walked through the real programs
under Xvfb with openbox: the setup media install and play the sample game
as a player does (Tests/BlackBox/test_player_path.py), then the publisher
stand-in releases newer builds while the programs run: the launcher, opened
again from the desktop entry the install made, updates the game before
PLAY and names the update while it runs; a damaged patch shows its whole
error and leaves the game listed, and the next update applies the patch
served then; a damaged game file is healed by a repair, after the updates
too; a patch service down when the launcher or the setup starts, or in
the middle of a new install, shows its whole error, and a retry once the
service is back installs; a disk filled in the middle of a new install
shows its whole text, and the install ends once there is room; newer
builds of the Agent and the launcher run once the Agent starts again and
the player presses Restart; a game that crashes as root for a sudo user
ends in the Fault Reporter's window and one upload of its report. Each
step is asserted through the Agent's interface and the screen's text;
screenshots of every step are kept in the build's Testing/player-life/
folder.
"""

import errno
import os
import pwd
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

import fault_reporter_support as fr
from conftest import AgentClient, wait_until
from test_player_path import Player, artefacts, display, media, ocr, publisher, window_part  # noqa: F401  (display: a fixture)

LAUNCHER_WINDOW = "Ashen Vale"


def desktop_exec(entry):
    """The program a desktop entry's Exec line starts, unescaped and unquoted as the entry rules say."""
    line = next(line for line in entry.read_text().splitlines() if line.startswith("Exec="))[len("Exec="):]
    value = line.replace("\\\\", "\\").replace("%%", "%")
    assert value.startswith('"') and value.endswith('"'), line
    return re.sub(r'\\(["`$\\])', r"\1", value[1:-1])


class Life:
    """One player's home after the first play, with the stand-in that serves it."""

    def __init__(self, base, display):
        self.display = display
        self.served = publisher.Publisher(base / "publisher", media())
        self.player = Player(base, display, self.served, shots="player-life")
        self.game = self.player.home / "Games" / "Ashen Vale"
        self.window = None
        self.agent = None
        self.launches = 0

    def first_play(self):
        """Setup, INSTALL, ACCEPT, and the install to its end, as the first play goes."""
        self.start_install()
        player = self.player
        assert wait_until(lambda: re.search(r"InstallComplete|Error occurred", player.launcher_log()), 180), \
            player.launcher_log()[-3000:]
        time.sleep(1)
        player.shot("0-first-play.png")
        # The news panel of the install loaded its page from the stand-in.
        assert "/AV/enUS/launcher/news" in self.served.pages, self.served.pages
        self.agent = AgentClient(int((player.service / "Agent" / "Agent.dat").read_text()))
        self.agent.introduce()
        assert self.game_record()["current_version"] == publisher.BUILD

    def start_install(self):
        """Setup, INSTALL and ACCEPT: returns once the install runs."""
        player = self.player
        self.install_mark = mark = len(player.launcher_log())
        player.start_setup()
        assert wait_until(lambda: "Opening Screen [InstallScreen]" in self.log_since(mark)
                          or player.setup.poll() not in (None, 0), 120), player.setup_log()[-3000:]
        self.window = self.display.window(LAUNCHER_WINDOW, timeout=30)
        # INSTALL; a window still coming up takes its first keys to nowhere.
        assert self.display.keys_until(self.window, ["Return"],
                                       lambda: "Opening Screen [OptionsScreen]" in self.log_since(mark)), \
            player.launcher_log()
        # The licence read to its end (once its page has loaded), ACCEPT.
        assert self.display.keys_until(self.window, ["End", "Return"],
                                       lambda: "newState: Installing" in self.log_since(mark), 90), \
            player.launcher_log()

    def shots_until(self, done, name, timeout):
        """Screenshots, one after another, until done() holds; the last one taken after it did."""
        shots = []
        deadline = time.monotonic() + timeout
        while not done():
            assert time.monotonic() < deadline, f"{name}: timed out"
            shots.append(self.player.shot(f"{name}-{len(shots)}.png"))
        shots.append(self.player.shot(f"{name}-{len(shots)}.png"))
        return shots

    def log_since(self, mark):
        return self.player.launcher_log()[mark:]

    def check_build(self, build):
        """The game's folder holds exactly what the stand-in published for the build."""
        for name, data in self.served.game_builds[build].items():
            assert (self.game / name).read_bytes() == data, name

    def play_and_quit(self):
        """PLAY, as the launcher's screen offers it, then the game's window closed."""
        arguments = self.game / "args.txt"
        before = arguments.stat().st_mtime_ns if arguments.exists() else 0
        self.display.keys(self.window, "Return")
        assert wait_until(lambda: arguments.exists() and arguments.stat().st_mtime_ns != before, 60), \
            self.player.launcher_log()[-3000:]
        assert wait_until(lambda: self.display.run("xdotool", "search", "--onlyvisible", "--class", "Xmessage").stdout,
                          30)
        self.quit_game()
        # The launcher ends once the game runs.
        assert wait_until(lambda: not self.launcher_running(), 60), [
            (pid, Path(f"/proc/{pid}/cmdline").read_bytes(), Path(f"/proc/{pid}/status").read_text()[:200])
            for pid in self.player.processes()]

    def launcher_running(self):
        return any("Tarnwell Launcher" in Path(f"/proc/{pid}/cmdline").read_bytes().decode(errors="replace")
                   for pid in self.player.processes() if Path(f"/proc/{pid}").exists())

    def dismiss_error(self):
        """Ok on the launcher's error dialog, pressed again while the dialog
        stays (a busy display can lose a key), then the launcher ends."""
        assert self.display.keys_until(self.window, ["Return"],
                                      lambda: not self.launcher_running() or not self.error_dialog(), 60, settle=5)
        assert wait_until(lambda: not self.launcher_running(), 60)

    def error_dialog(self):
        """Whether the launcher shows a dialog above its window."""
        return len(self.display.run("xdotool", "search", "--onlyvisible", "--pid", str(self.launcher_pid()),
                                    "--name", "").stdout.split()) > 1

    def launcher_pid(self):
        return next((pid for pid in self.player.processes() if Path(f"/proc/{pid}").exists() and "Tarnwell Launcher"
                     in Path(f"/proc/{pid}/cmdline").read_bytes().decode(errors="replace")), 0)

    def quit_game(self):
        """Closes the game's window, as the player does, and waits until the game ended."""
        for window in self.display.run("xdotool", "search", "--onlyvisible", "--class", "Xmessage").stdout.split():
            self.display.keys(window, "Return")  # its "okay"
        assert wait_until(lambda: not self.player.game_processes(self.game), 30), \
            [Path(f"/proc/{pid}/cmdline").read_bytes() for pid in self.player.game_processes(self.game)]

    def open_launcher(self, env=None):
        """Starts what the desktop entry the install made starts, as a desktop does, and waits for the window."""
        program = desktop_exec(self.player.home / "Desktop" / publisher.SHORTCUT)
        mark = len(self.player.launcher_log())
        self.launches += 1
        with open(self.player.base / f"launcher-{self.launches}.out", "w") as output:
            self.launched = subprocess.Popen([program], env=env or self.player.env, stdout=output,
                                             stderr=subprocess.STDOUT, start_new_session=True)
        self.window = self.display.window(LAUNCHER_WINDOW, timeout=60)
        return mark

    def game_record(self):
        return self.agent.get_json(f"/game/{publisher.UID}")

    def screen_text(self, name, box=(0, 0, 1, 1)):
        return ocr(self.player.shot(name), window_part(self.display, self.window, *box), light_text=True)

    def stop(self):
        self.player.stop()
        self.served.stop()


def world_folder():
    """A folder every user may enter: the Fault Reporter of a root game runs as the login user and reads
    the report beside the game."""
    base = Path(tempfile.mkdtemp(prefix="tarnwell-life-", dir="/tmp"))
    base.chmod(0o755)
    return base


@pytest.fixture(scope="module")
def life(display):
    shutil.rmtree(artefacts("player-life"))  # the pictures of this run alone
    base = world_folder()
    made = Life(base, display)
    try:
        made.first_play()
        yield made
    finally:
        made.stop()
        shutil.rmtree(base, ignore_errors=True)


def keep(chosen, shots, name):
    """Keeps the one picture that shows the step, under its step's name."""
    for shot in shots:
        if shot != chosen:
            shot.unlink()
    chosen.rename(chosen.with_name(name))


def test_the_desktop_entry_the_install_made_is_valid_and_starts_the_games_launcher(life):
    entry = life.player.home / "Desktop" / publisher.SHORTCUT
    checked = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True, timeout=60)
    assert checked.returncode == 0 and not checked.stdout.strip(), checked.stdout
    program = desktop_exec(entry)
    assert program == str(life.game / publisher.LAUNCHER_PROGRAM) and os.access(program, os.X_OK), program


def test_a_released_game_build_is_updated_before_play_and_named_while_it_runs(life):
    life.served.release("game", 6)
    life.play_and_quit()
    mark = life.open_launcher()
    assert wait_until(lambda: "newState: Updating" in life.log_since(mark), 60), life.log_since(mark)[-3000:]
    shots = life.shots_until(lambda: "OnAction update complete" in life.log_since(mark), "a-1-updating", 120)
    updating = life.log_since(mark).split("newState: Updating", 1)[1].split("emitting update complete", 1)[0]
    # PLAY waited: the game was not playable while the update began, and is once it is complete.
    states = re.findall(r"gameIsPlayable \[(\d)\]\n\S+ IsComplete \[(\d)\]", updating)
    assert states and states[0] == ("0", "0") and states[-1] == ("1", "1"), states
    # While it ran, the progress area named the work under way, the download
    # and then the files updated, and the page the build it brings (the
    # patch notes the launcher loads).
    # The status line is read shot by shot up to the first that names the
    # work: reading each one costs a tesseract run.
    status_line = window_part(life.display, life.window, 0.03, 0.86, 0.78, 0.93)
    page = window_part(life.display, life.window, 0, 0.1, 1, 0.6)
    statuses = []
    named = None
    for shot in shots[:-1]:
        statuses.append(ocr(shot, status_line, line=True))
        if re.search(r"TOTAL DOWNLOAD REMAINING|UPDATING FILES", statuses[-1]) and \
                "What build 6 of Ashen Vale brings" in ocr(shot, page):
            named = shot
            break
    assert named and not any("Recalibrating" in status for status in statuses), (statuses, "see a-1-updating-*.png")
    keep(named, shots, "a-1-updating.png")
    life.player.shot("a-2-updated.png")
    record = life.game_record()
    assert (record["current_version"], record["playable"]) == (6, True), record
    life.check_build(6)
    life.play_and_quit()  # PLAY starts build 6


def test_a_damaged_patch_shows_its_whole_error_leaves_the_game_listed_and_the_next_update_succeeds(life):
    life.served.release("game", 7, damaged=True)
    mark = life.open_launcher()
    assert wait_until(lambda: "Error occurred" in life.log_since(mark), 120), life.log_since(mark)[-3000:]
    text = error_text(life, "b-1-damaged-patch.png")
    logged = last_error(life)
    assert "<" not in logged and "<" not in text and "Please try again" in text, (logged, text)
    # The game stays listed, its files those of build 6.
    assert life.agent.request("GET", f"/game/{publisher.UID}")[0] == 200
    life.check_build(6)
    life.dismiss_error()  # Ok: the launcher ends

    # The publisher serves build 7 again, sound, under the same name: the
    # next update downloads it anew and applies it.
    released_build_updates(life, 7, "b-2-next-update.png")
    # The patches that applied stay in the game's folder, beside the whole
    # archive of each build they brought.
    assert sorted(p.name for p in (life.game / "Updates").iterdir()) == [
        f"{publisher.PRODUCT}-0-{build}-OSX-final.KVR" for build in (publisher.BUILD, 6, 7)] + [
        f"{publisher.PRODUCT}-5-6-OSX-patch.KVR", f"{publisher.PRODUCT}-6-7-OSX-patch.KVR"]
    life.play_and_quit()  # PLAY starts build 7
    # Every page and file the programs asked the stand-in for was there.
    assert life.served.unanswered == []


def test_a_repair_after_the_updates_heals_with_the_files_of_the_build_installed(life):
    (life.game / "Data" / "readme.txt").write_bytes(b"damaged")
    (life.game / "Data" / "build-7.bin").write_bytes(b"cut short")
    repair(life)
    life.check_build(7)


def repair(life):
    """POST /repair, and its task to its end: it ends complete and the game playable."""
    status, text = life.agent.request("POST", "/repair", {"uid": publisher.UID})
    assert status == 200, text
    seen = []
    assert wait_until(lambda: seen.append(life.agent.get_json(f"/repair/{publisher.UID}"))
                      or seen[-1]["state"] in (1004, 1200, 1202), 120), seen[-1:]
    assert seen[-1] == {"state": 1004, "progress": 100}, seen[-1]
    assert life.game_record()["playable"] is True


# ---- (e): the service down at start --------------------------------------


def test_a_patch_service_down_when_the_launcher_starts_shows_its_whole_text_and_a_retry_updates(life):
    life.served.down()
    mark = life.open_launcher()
    assert wait_until(lambda: "Error occurred" in life.log_since(mark), 120), life.log_since(mark)[-3000:]
    # The Agent found no answer for the game's build: the text of that failure, whole.
    text = error_text(life, "e-3-service-down-at-launcher-start.png")
    logged = last_error(life)
    assert logged == "An unexpected error occurred while updating required files.  Please try again.", logged
    assert "<" not in text and re.search(r"unexpected error occurred while updating required files\. +Please try "
                                         r"again\.", text), text
    life.dismiss_error()  # Ok: the launcher ends

    life.served.up()
    released_build_updates(life, 8, "e-4-retry-updated.png")


# ---- (c) newer builds of the Agent and the launcher

def executables(life, part):
    """The executables of this player's processes whose path holds part."""
    found = []
    for pid in life.player.processes():
        try:
            exe = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            continue
        if part in exe:
            found.append(exe)
    return found


def status_line(life, shot):
    """The launcher's status line, as the picture shows it."""
    return ocr(shot, window_part(life.display, life.window, 0, 0.82, 0.6, 1), line=True)


def first_shot_naming(life, shots, text):
    return next((shot for shot in shots if text in status_line(life, shot)), None)


def test_released_agent_and_launcher_builds_run_once_the_agent_starts_again_and_restart_is_pressed(life):
    """A player's programs take newer builds of the Agent and the launcher
    by their own means: the Agent looks for its own update when it starts,
    the Selector runs the newest Agent, and the launcher's Restart runs its
    newest build."""
    agents = life.player.service / "Agent"
    client = life.player.service / "Client"
    life.served.release("agent", 2)
    life.served.release("launcher", 2)
    sign_off_and_wait_for_the_agent_to_end(life)

    # The launcher starts the Agent through the Selector; the Agent finds
    # its newer build at start, puts it in place, and ends; the Selector it
    # starts again runs the newest build; the launcher then updates itself.
    switcher = agents / "Logs" / "Switcher.log"
    switched_before = len(switcher.read_text())
    mark = life.open_launcher()
    shots = life.shots_until(lambda: "Aurelis update (non critical) complete." in life.log_since(mark)
                             or "Error occurred" in life.log_since(mark), "c-1-updating", 120)
    assert "Error occurred" not in life.log_since(mark), last_error(life)
    # One Agent runs, build 2's (a child it forks for a moment shows its binary too).
    agent_2 = [str(agents / "Agent.2" / "Agent.app" / "Contents" / "MacOS" / "Agent")]
    assert wait_until(lambda: executables(life, "/Agent/Agent.") == agent_2, 10), executables(life, "/Agent/Agent.")
    # The Selector ran for the launcher, and for the Agent that updated itself
    # (with its channel alone). A loaded machine's launcher may start the
    # Agent once more before the first answers; the database lock ends that
    # one, so how often the launcher's runs show is not fixed.
    switched = switcher.read_text()[switched_before:]
    runs = re.findall(r"switcher argument\[1\]: '([^']*)'", switched)
    assert any(run.startswith("--locale=") for run in runs) and "--switcherretail" in runs, switched
    life.agent = AgentClient(int((agents / "Agent.dat").read_text()))
    answer = life.agent.introduce()
    assert answer["version"].endswith(".2") and answer["state"] == 1004, answer
    # The screen named each update while it ran.
    tools = first_shot_naming(life, shots, "Updating Tools")
    launcher = first_shot_naming(life, shots[shots.index(tools) + 1 if tools else 0:], "Updating Tarnwell Launcher")
    assert tools and launcher, "see c-1-updating-*.png"
    for shot, name in ((tools, "c-1-updating-tools.png"), (launcher, "c-2-updating-launcher.png")):
        shot.rename(shot.with_name(name))
    for shot in shots:
        shot.unlink(missing_ok=True)

    # The launcher offers to restart into its new build.
    assert wait_until(life.error_dialog, 30), "no restart dialog"
    time.sleep(0.5)  # the dialog's text is drawn
    offer = life.screen_text("c-3-restart-offered.png")
    assert "Update Available" in offer and "Restart" in offer, offer
    old = life.launcher_pid()
    life.display.keys(life.display.window("Update Available"), "Return")  # Restart, the dialog's default
    assert wait_until(lambda: old not in life.player.processes(), 30)
    newest = client / "Tarnwell Launcher.2" / "Tarnwell Launcher.app"
    shared_log = (client / "Logs" / "Tarnwell Launcher.log").read_text(errors="replace")[mark:]
    assert f"Relaunch {newest}\n" in shared_log, shared_log[-3000:]
    assert wait_until(lambda: life.launcher_pid(), 30)
    life.window = life.display.window(LAUNCHER_WINDOW, timeout=60)
    assert executables(life, "Tarnwell Launcher") == [str(newest / "Contents" / "MacOS" / "Tarnwell Launcher")]
    # Build 2 logs in its own folder, and is up to date.
    log = newest.parent / "Logs" / "Tarnwell Launcher.log"
    assert wait_until(lambda: log.exists() and "newState: UpdateSkipped" in log.read_text(errors="replace"), 60)
    assert life.player.launcher_log() == log.read_text(errors="replace")
    time.sleep(1)  # the screen settles
    life.player.shot("c-4-launcher-2.png")
    life.play_and_quit()  # PLAY of launcher build 2 starts the game


# ---- (f) a game's crash

def sign_off_and_wait_for_the_agent_to_end(life):
    """The test signs off as the launcher does when it ends idle; with no
    program left that uses it, the Agent ends on its own."""
    if life.launcher_running():  # the test run alone: the first play's launcher is still open
        life.display.keys(life.window, "alt+F4")
        assert wait_until(lambda: not life.launcher_running(), 60)
    assert life.agent.request("DELETE", "/agent")[0] == 200
    assert wait_until(lambda: not executables(life, "/Agent/Agent."), 60), executables(life, "/Agent/Agent.")


def press_crash(life):
    """Clicks the game window's "crash" button, its rightmost button."""
    # A search while another window goes (the launcher's, as the game runs) may find nothing.
    found = wait_until(lambda: life.display.run("xdotool", "search", "--onlyvisible", "--class",
                                                "Xmessage").stdout.split(), 10)
    assert found, "no game window"
    tree = life.display.run("xwininfo", "-tree", "-id", found[0]).stdout
    parts = [tuple(int(v) for v in match) for match in
             re.findall(r"(\d+)x(\d+)\+(-?\d+)\+(-?\d+) +\+(-?\d+)\+(-?\d+)", tree)]
    width, height, _, _, x, y = max((p for p in parts if p[1] < 40 and p[3] > 10), key=lambda p: p[2])
    life.display.run("xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1")


def test_a_game_crash_as_root_for_a_sudo_user_ends_in_the_fault_reporter_and_one_upload_of_its_report(life):
    sign_off_and_wait_for_the_agent_to_end(life)
    # The player's programs as a desktop starts them through sudo: with
    # their crash handlers, and the login user the reports are for.
    env = {k: v for k, v in life.player.env.items() if k != "TARNWELL_DISABLE_EXCEPTION_HANDLER"}
    user = pwd.getpwnam("nobody") if os.geteuid() == 0 else pwd.getpwuid(os.getuid())
    logs = life.player.base / "system-logs"
    logs.mkdir(exist_ok=True)
    env.update(SUDO_UID=str(user.pw_uid), TARNWELL_SYSTEM_LOG=str(logs / "syslog"),
               TARNWELL_KERNEL_LOG=str(logs / "kern.log"), TARNWELL_JOURNAL_TOOL=str(logs / "no-journal"))
    mark = life.open_launcher(env)
    assert wait_until(lambda: "OnAction update complete" in life.log_since(mark), 120), life.log_since(mark)[-3000:]
    life.display.keys(life.window, "Return")  # PLAY
    assert wait_until(lambda: life.display.run("xdotool", "search", "--onlyvisible", "--class", "Xmessage").stdout,
                      60), life.log_since(mark)[-3000:]
    time.sleep(0.5)  # the window is drawn
    life.player.shot("f-1-game.png")
    press_crash(life)

    # The game's crash handler writes its report beside the game, for the
    # login user, who runs the Fault Reporter with it.
    errors = life.game / "Errors"
    assert wait_until(lambda: list(errors.glob("* Crash.txt")), 30), "no crash report"
    report = next(errors.glob("* Crash.txt"))
    assert report.stat().st_uid == user.pw_uid
    window = life.display.window("Fault Reporter", timeout=60)
    time.sleep(1)  # the dialog is drawn
    life.player.shot("f-2-fault-reporter.png")
    life.display.keys(window, "ctrl+a")
    life.display.type(window, "The game crashed when asked to")
    life.display.keys(window, "alt+s")  # "Send the report"
    life.player.shot("f-3-report-to-send.png")
    life.display.keys(window, "alt+c")  # Close
    assert wait_until(lambda: life.served.reports, 60), "the Fault Reporter uploaded nothing"
    assert wait_until(lambda: not executables(life, "Fault Reporter"), 30), "the Fault Reporter did not end"
    assert len(life.served.reports) == 1, [r["path"] for r in life.served.reports]

    # The one upload holds the crash text as the game wrote it.
    _, package = fr.package_from(life.served.reports[0])
    parts = fr.unpack(package, life.player.base / "uploaded")
    text = (parts / report.name).read_bytes()
    assert text == report.read_bytes()
    build = publisher.bundle_build(life.game / publisher.GAME)
    assert re.search(rb"Ashen Vale: +\(build %d\)" % build, text) and b"Crashed Thread:" in text, text[:2000]
    assert "<Summary>The game crashed when asked to</Summary>" in (parts / "ReportedIssue.xml").read_text()
    # The Agent stays, with its crash handler on, as the client of the steps that follow.
    life.agent = AgentClient(int((life.player.service / "Agent" / "Agent.dat").read_text()))
    life.agent.introduce()


@pytest.fixture
def newcomer(tmp_path, display):
    made = Life(tmp_path, display)
    yield made
    made.stop()


def released_build_updates(life, build, shot):
    """The publisher releases the game's build; the launcher opened next updates to it, playable."""
    life.served.release("game", build)
    mark = life.open_launcher()
    assert wait_until(lambda: "OnAction update complete" in life.log_since(mark)
                      or "Error occurred" in life.log_since(mark), 120), life.log_since(mark)[-3000:]
    life.player.shot(shot)
    assert "Error occurred" not in life.log_since(mark), last_error(life)
    record = life.game_record()
    assert (record["current_version"], record["playable"]) == (build, True), record
    life.check_build(build)


def error_text(life, name):
    """The error the launcher shows, read from the screen once its dialog is up."""
    assert wait_until(life.error_dialog, 30), "no error dialog"
    time.sleep(0.5)  # the dialog's text is drawn
    return life.screen_text(name)


def last_error(life):
    """The whole text of the last error the launcher showed, as its log has it."""
    return re.findall(r"Error occurred +(.*)\.\.\.\n", life.player.launcher_log())[-1]


def test_a_damaged_game_file_is_healed_by_a_repair(newcomer):
    life = newcomer
    life.first_play()
    (life.game / "Data" / "readme.txt").write_bytes(b"damaged")
    (life.game / "Data" / "world.dat").write_bytes(b"cut short")
    repair(life)
    life.check_build(publisher.BUILD)


def test_an_outage_mid_install_shows_its_whole_text_and_a_retry_installs(newcomer):
    life = newcomer
    life.start_install()
    life.served.down()
    assert wait_until(lambda: "Error occurred" in life.player.launcher_log(), 120), life.player.launcher_log()[-3000:]
    text = error_text(life, "e-1-outage-mid-install.png")
    logged = last_error(life)
    assert "<" not in logged and "could not be reached" in logged, logged
    # The dialog holds the whole text, down to the place it names at its end.
    assert "could not be reached" in text and "StreamingManifestContents)" in text, text
    life.served.up()
    life.dismiss_error()  # Ok: the launcher ends

    # The player runs the setup again, which takes up the install.
    life.start_install()
    assert wait_until(lambda: re.search(r"newState: InstallComplete", life.log_since(life.install_mark)), 180), \
        life.player.launcher_log()[-3000:]
    life.player.shot("e-2-retry-installed.png")
    life.agent = AgentClient(int((life.player.service / "Agent" / "Agent.dat").read_text()))
    life.agent.introduce()
    record = life.game_record()
    assert (record["current_version"], record["playable"]) == (publisher.BUILD, True), record
    life.check_build(publisher.BUILD)


# ---- (e): a disk filled mid-install -----------------------------------------


@pytest.fixture
def small_games_disk(newcomer):
    """The newcomer's Games folder on a tmpfs of its own, room for the game and little more."""
    if os.geteuid() != 0:
        pytest.skip("needs root to mount a tmpfs")
    games = newcomer.player.home / "Games"
    games.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=96m,mode=0755", "tmpfs", str(games)], check=True, timeout=30)
    yield games
    newcomer.stop()
    subprocess.run(["umount", "-l", str(games)], check=False, timeout=30)


def fill(disk):
    """A file that takes all but a few KiB of what the disk has left, while the install writes beside it."""
    filler = disk / "filler"
    with open(filler, "wb") as out:
        room = os.statvfs(disk)
        taken, step = 0, room.f_bavail * room.f_frsize
        while step >= room.f_frsize:
            try:
                os.posix_fallocate(out.fileno(), taken, step)
                taken += step
            except OSError as error:
                if error.errno != errno.ENOSPC:
                    raise
                step //= 2
    return filler


def press_ok_on_the_prompt(life):
    """Ok, the default button, on the dialog the launcher shows above its window."""
    windows = life.display.run("xdotool", "search", "--onlyvisible", "--pid", str(life.launcher_pid()), "--name",
                               "").stdout.split()
    prompt = next((window for window in windows if window != life.window), None)
    if prompt:
        life.display.keys(prompt, "Return")


def test_a_disk_filled_mid_install_shows_its_whole_text_and_the_install_ends_once_there_is_room(newcomer,
                                                                                               small_games_disk):
    life = newcomer
    agent = AgentClient(int((life.player.service / "Agent" / "Agent.dat").read_text()))
    life.start_install()
    # The game's data begins to reach the disk; the filler takes the rest of it.
    data = life.game / "Data" / "world.dat.part"
    assert wait_until(lambda: data.exists() and data.stat().st_size > 0, 120), life.player.launcher_log()[-3000:]
    filler = fill(small_games_disk)
    agent.introduce()
    seen = []
    assert wait_until(lambda: seen.append(agent.get_json(f"/install/{publisher.UID}")) or seen[-1]["state"] != 1003,
                      120), seen[-1:]
    assert (seen[-1]["state"], seen[-1].get("error")) == (1100, 801), seen[-1]
    text = " ".join(error_text(life, "e-7-disk-full-mid-install.png").split())
    assert "<" not in text and "There is insufficient space on your hard drive. Please clear some space or select a " \
                               "different drive and try again." in text, text

    # The Agent tries the download again now and then; a try that finds the
    # disk still full leaves the problem as it was, and the progress where
    # it stood.
    download_log = next((life.player.service / "Agent").glob("Agent.*/Logs/AgentDownload-*.log"))
    mark = len(download_log.read_text(errors="replace"))

    def a_try_found_the_disk_full():
        seen.append(agent.get_json(f"/install/{publisher.UID}"))
        tail = download_log.read_text(errors="replace")[mark:]
        tried = tail.find("trying again after a full disk")
        return tried >= 0 and "File Error" in tail[tried:]

    assert wait_until(a_try_found_the_disk_full, 60, step=0.3), "no try while the disk was full"
    full = seen[seen.index(next(answer for answer in seen if answer["state"] == 1100)):]
    assert {(answer["state"], answer.get("error")) for answer in full} == {(1100, 801)}, full
    progress = [answer["progress"] for answer in full]
    assert progress == sorted(progress), progress

    # The player makes room and answers Ok; the download, tried again, goes
    # on to the install's end (and a prompt whose Ok was lost goes with it).
    filler.unlink()
    press_ok_on_the_prompt(life)
    assert wait_until(lambda: "newState: InstallComplete" in life.log_since(life.install_mark), 120), \
        life.player.launcher_log()[-3000:]
    time.sleep(1)  # the screen settles
    # The prompt went with the impediment: the screen shows the end.
    screen = life.screen_text("e-8-room-made-installed.png")
    assert "insufficient space" not in screen and "Install complete" in screen, screen
    record = agent.get_json(f"/game/{publisher.UID}")
    assert (record["current_version"], record["playable"]) == (publisher.BUILD, True), record
    life.check_build(publisher.BUILD)


# ---- (e): the service down when the setup starts ----------------------------

SETUP_WINDOW = "Ashen Vale Setup"


def test_a_patch_service_down_when_the_setup_starts_shows_its_whole_text_and_a_retry_installs(newcomer):
    life = newcomer
    player = life.player
    life.served.down()
    player.start_setup()
    window = life.display.window(SETUP_WINDOW, timeout=60)
    assert wait_until(lambda: "Bootstrap::run exited." in player.setup_log(), 60), player.setup_log()[-3000:]
    time.sleep(0.5)  # the text is drawn
    text = ocr(player.shot("e-5-service-down-at-setup-start.png"), window_part(life.display, window, 0, 0, 1, 0.6),
               light_text=False)
    assert "<" not in text and re.search(r"could not connect to the Rallypoint patch service\. Please check your "
                                         r"internet connection and try again\.", text), text
    # Closing the window ends the setup.
    life.display.keys(window, "alt+F4")
    player.setup.wait(timeout=30)

    # With the service back, the setup run again installs the game.
    life.served.up()
    life.start_install()
    assert wait_until(lambda: "newState: InstallComplete" in life.log_since(life.install_mark), 180), \
        player.launcher_log()[-3000:]
    player.shot("e-6-retry-installed.png")
    life.agent = AgentClient(int((player.service / "Agent" / "Agent.dat").read_text()))
    life.agent.introduce()
    record = life.game_record()
    assert (record["current_version"], record["playable"]) == (publisher.BUILD, True), record
    life.check_build(publisher.BUILD)
