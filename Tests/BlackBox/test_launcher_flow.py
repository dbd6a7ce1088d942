"""tarnwell-launcher-flow, the launcher's flow without windows, against the
real Agent: it finds the Agent, walks from the command line through the
checks to the installed fixture game, launches it and exits."""
import json
import os
import re
import signal
import subprocess

import pytest

from conftest import binary_dir, wait_until
from test_launcher_agentctl import Launcher
from test_products_games import make_game, pid_state

UID = "roe_enus"


@pytest.fixture
def launcher(tmp_path):
    made = Launcher(tmp_path)
    yield made
    made.stop()


def flow_tool():
    tool = binary_dir() / "Tools" / "LauncherFlow" / "tarnwell-launcher-flow"
    if not tool.exists():
        pytest.skip("tarnwell-launcher-flow is not built")
    return tool


def record_game(launcher, game):
    """A first Agent run leaves its "agent.db"; the game is added to it."""
    _, found = launcher.run("ensure")
    launcher.stop()
    launcher.agent_pids.clear()
    database = launcher.agent_root / "agent.db"
    wait_until(database.exists, 30)
    saved = json.loads(database.read_text())
    saved["/game/" + UID] = {"resource": {"game": {
        "product": "ROE", "install_dir": str(game), "binary_launch_path": "Game.app", "current_version": 5}},
        "links": ["/game/" + UID]}
    # The launcher's own record, where it learns its patch address; no
    # address of it is reachable.
    own = make_game(launcher.work / "Client")
    saved["/game/Client"] = {"resource": {"game": {
        "product": "Client", "install_dir": str(own), "binary_launch_path": "Game.app",
        "patch_url": "http://127.0.0.1:9/patch"}}, "links": ["/game/Client"]}
    saved["/game"]["resource"]["gameroot"] += [UID, "Client"]
    database.write_text(json.dumps(saved))
    return found


def states(log):
    return re.findall(r"newState: (\w+)", log)


def test_the_flow_launches_the_installed_game_and_exits(launcher, tmp_path):
    tool = flow_tool()
    game = make_game(tmp_path / "games" / "RoE")
    record_game(launcher, game)
    result = subprocess_run(launcher, tool, f"--game={UID}", f"--gamePath={game}", "--offline",
                            "--timeout=90")
    log = (launcher.work / "Logs" / "LauncherFlow.log").read_text(errors="replace")
    launcher.run("ensure")  # the Agent the flow started is stopped with the others
    assert result.returncode == 0, log + result.stdout + result.stderr
    assert states(log) == ["Init", "ConfigAgent", "LauncherInit", "CheckInstalled", "CheckAgent", "CheckClient",
                           "CheckRebase", "UpdateSkipped", "Launching", "Exit"]
    assert states(log)[-2:] == ["Launching", "Exit"]
    assert "[FlowController] Game Launched Successfully" in log
    client_log = launcher.client_log()
    assert re.search(r"POST: http://127\.0\.0\.1:%d/gamesession" % launcher.port, client_log), client_log
    launcher.stop()  # the Agent's log is whole once it has ended
    agent_log = "".join(p.read_text(errors="replace") for p in launcher.agent_root.glob("Agent.*/Logs/Agent-*.log"))
    assert "Request Issued: POST /gamesession" in agent_log
    # The game runs on its own after the launcher has gone.
    assert wait_until(lambda: (game / "args.txt").exists(), 15)
    stop_game(game)


def stop_game(game):
    """Ends the fixture game's processes (its launch script became the sleeper)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
        except OSError:
            continue
        if exe.startswith(str(game)):
            os.kill(int(entry), signal.SIGKILL)  # it inherits a blocked SIGTERM from the Agent
            wait_until(lambda: pid_state(int(entry)) in (None, "Z"), 15)


def subprocess_run(launcher, tool, *args):
    return subprocess.run([str(tool), f"--launcher={launcher.work}/Launcher.app", *args], env=launcher.root.env,
                          cwd=str(launcher.work), capture_output=True, text=True, timeout=150)
