"""Games as a launcher sees them: a game recorded in "agent.db" is played,
followed, ended and kept when its uninstall is refused."""

import json
import os
import shutil
import stat
import time

from conftest import AgentClient, wait_until

UID = "tav_enus"
PLIST = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleExecutable</key><string>Game</string>
<key>CFBundleIdentifier</key><string>com.tarnwell.testgame</string>
<key>CFBundleVersion</key><string>1.0.0.5</string>
<key>TarnwellFileVersion</key><string>1.0.0.5</string>
</dict></plist>
"""
# The launch file is a script: it records its arguments one per line and
# becomes a long sleep inside the bundle, so the process list shows the game.
SCRIPT = """#!/bin/sh
here="$(dirname "$0")"
printf '%s\\n' "$@" > "$here/../../../args.txt"
exec "$here/sleeper" 600
"""


def make_game(folder):
    macos = folder / "Game.app" / "Contents" / "MacOS"
    macos.mkdir(parents=True)
    (folder / "Game.app" / "Contents" / "Info.plist").write_text(PLIST)
    (macos / "Game").write_text(SCRIPT)
    os.chmod(macos / "Game", 0o755)
    shutil.copy("/bin/sleep", macos / "sleeper")
    return folder


def record_games(agent_root, games):
    """Adds {uid: product fields} to the "agent.db" an earlier run left."""
    saved = json.loads(agent_root.database.read_text())
    listed = saved["/game"]["resource"]["gameroot"]
    for uid, fields in games.items():
        saved["/game/" + uid] = {"resource": {"game": fields}, "links": ["/game/" + uid]}
        listed.append(uid)
    agent_root.database.write_text(json.dumps(saved))


def pid_state(pid):
    """The process state letter, or None once the process is gone."""
    try:
        with open(f"/proc/{pid}/stat") as text:
            return text.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def test_a_recorded_game_is_played_followed_and_ended(agent_root, start_agent, tmp_path):
    agent_root.env.pop("DISPLAY", None)
    first = start_agent("--autoclosedelay=600")
    assert first.stop() == 0
    game = make_game(tmp_path / "games" / "Tav")
    kept = tmp_path / "games" / "Kept"
    kept.mkdir()
    (kept / "save.dat").write_text("mine")
    marker = tmp_path / "uninstaller-ran"
    outside = tmp_path / "uninstall.sh"
    outside.write_text(f"#!/bin/sh\ntouch {marker}\n")
    os.chmod(outside, 0o755)
    record_games(agent_root, {
        UID: {"product": "TAV", "install_dir": str(game), "binary_launch_path": "Game.app",
              "current_version": 5, "launch_arguments": ["--from-product"]},
        # No launch file in its folder and an uninstaller outside it.
        "kept_enus": {"product": "KEP", "install_dir": str(kept), "binary_launch_path": "Kept.app",
                      "uninstall_path": str(outside)},
        # Its folder goes away behind the Agent's back.
        "gone_enus": {"product": "GON", "install_dir": str(make_game(tmp_path / "games" / "Gone")),
                      "binary_launch_path": "Game.app"},
        # Its installed build (5) is older than the recorded one.
        "old_enus": {"product": "OLD", "install_dir": str(make_game(tmp_path / "games" / "Old")),
                     "binary_launch_path": "Game.app", "current_version": 9},
    })

    agent = start_agent("--autoclosedelay=600")
    client = AgentClient(agent.port)
    client.introduce()
    assert sorted(client.get_json("/game")) == ["gone_enus", "kept_enus", "old_enus", UID]
    shutil.rmtree(tmp_path / "games" / "Gone")
    status, body = client.request("POST", "/gamesession", {"uid": "gone_enus"})
    assert (status, json.loads(body)) == (200, {"error": 2421})
    assert client.request("GET", "/game/old_enus")[0] == 404
    assert sorted(client.get_json("/game")) == ["kept_enus", UID]
    fields = client.get_json("/game/" + UID)
    assert fields["launch_path"] == str(game / "Game.app")
    assert fields["operations"] == []

    status, body = client.request("POST", "/gamesession",
                                  {"uid": UID, "launch_arguments": ["-a", "b c", "$(touch x)"]})
    assert (status, json.loads(body)) == (200, {"response_uri": "/gamesession/" + UID})
    sessions = client.get_json("/gamesession/" + UID)
    assert list(sessions) == ["1"]
    pid = int(sessions["1"]["pid"])
    assert pid > 0 and pid_state(pid) not in (None, "Z")
    assert sessions["1"]["launch_arguments"] == "-a\nb c\n$(touch x)\n--from-product"
    # The arguments reached the game as they were sent, with no shell between.
    args = wait_until(lambda: (game / "args.txt").exists() and (game / "args.txt").read_text(), 10)
    assert args.splitlines() == ["-a", "b c", "$(touch x)", "--from-product"]
    assert not (tmp_path / "x").exists()

    status, body = client.request("POST", "/gamesession", {"UID": UID})
    assert (status, json.loads(body)) == (200, {"error": 2410, "conflict_uri": "/gamesession/" + UID})
    status, body = client.request("POST", "/gamesession", {"uid": UID, "launch_arguments": ["-a", 5]})
    assert (status, json.loads(body)) == (400, {"error": 2311})
    status, body = client.request("POST", "/gamesession", {"launch_arguments": []})
    assert (status, json.loads(body)) == (400, {"error": 2312})
    status, body = client.request("POST", "/game/" + UID, {"selected_locale": 5})
    assert (status, json.loads(body)) == (400, {"invalid_type": "selected_locale", "error": 2311})

    # The running game refuses the uninstall; the game stays.
    status, body = client.request("DELETE", "/game/" + UID)
    assert (status, json.loads(body)) == (200, {"error": 2410, "conflict_uri": "/gamesession/" + UID})
    assert client.get_json("/game/" + UID)["operations"] == [{"gamesession": "/gamesession/" + UID}]

    status, _ = client.request("DELETE", "/gamesession/" + UID)
    assert status == 200
    # Killed and reaped: no zombie is left behind.
    assert wait_until(lambda: pid_state(pid) is None, 15), pid_state(pid)

    # A folder without the launch file is not deleted, and an uninstaller
    # outside the install folder is not run.
    status, body = client.request("DELETE", "/game/kept_enus")
    assert (status, json.loads(body)) == (200, {"error": 2700, "install_dir": str(kept)})
    assert (kept / "save.dat").read_text() == "mine"
    assert not marker.exists()

    assert agent.stop() == 0
    saved = json.loads(agent_root.database.read_text())
    assert "/game/" + UID in saved and "/game/kept_enus" in saved

    again = start_agent("--autoclosedelay=600")
    client = AgentClient(again.port)
    client.introduce()
    assert sorted(client.get_json("/game")) == ["kept_enus", UID]

    # A game that runs while the Agent restarts is followed again.
    status, body = client.request("POST", "/gamesession", {"uid": UID})
    assert json.loads(body) == {"response_uri": "/gamesession/" + UID}
    pid = int(client.get_json("/gamesession/" + UID)["1"]["pid"])
    assert again.stop() == 0
    again = start_agent("--autoclosedelay=600")
    client = AgentClient(again.port)
    client.introduce()
    assert int(client.get_json("/gamesession/" + UID)["1"]["pid"]) == pid
    status, body = client.request("POST", "/gamesession", {"uid": UID})
    assert json.loads(body) == {"error": 2410, "conflict_uri": "/gamesession/" + UID}
    assert client.request("DELETE", "/gamesession/" + UID)[0] == 200
    # No longer the Agent's child, so whoever adopted it reaps it.
    assert wait_until(lambda: pid_state(pid) in (None, "Z"), 15), pid_state(pid)

    # With nothing running, the uninstall deletes the game's folder.
    status, body = client.request("DELETE", "/game/" + UID)
    assert status == 200 and json.loads(body or b"{}") == {}
    assert not game.exists()
    assert UID not in client.get_json("/game")
    assert again.stop() == 0
    assert "/game/" + UID not in json.loads(agent_root.database.read_text())


def test_a_bad_array_element_in_a_saved_game_does_not_stop_the_agent(agent_root, start_agent, tmp_path):
    first = start_agent("--autoclosedelay=600")
    assert first.stop() == 0
    game = make_game(tmp_path / "games" / "Tav")
    record_games(agent_root, {UID: {"product": "TAV", "install_dir": str(game), "binary_launch_path": "Game.app",
                                    "current_version": 5, "display_locales": ["enUS", 7]}})
    agent = start_agent("--autoclosedelay=600")
    client = AgentClient(agent.port)
    client.introduce()
    assert client.get_json("/game/" + UID)["product"] == "TAV"
    assert agent.stop() == 0
    assert "Database parse failure: /game/" + UID in agent_root.log_text("Logs/AgentErrors.log")
