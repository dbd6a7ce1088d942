"""Registering a game installed by other means: found in the folders the
instructions name (in the body or fetched from a URL), given a uid of its
own on a second registration, refused for system folders, and played."""

import http.server
import json
import socket
import threading

from conftest import AgentClient, wait_until
from test_products_games import make_game

CONFIG = {"product": "TAV", "binary_launch_path": "Game.app"}
# A version file apart from the launch file.
SPLIT = {"product": "TAV", "binary_launch_path": "Game.app", "binary_version_path": "Game.app/Contents/Info.plist"}


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Instructions(http.server.BaseHTTPRequestHandler):
    body = b""

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(len(self.body)))
        self.end_headers()
        self.wfile.write(self.body)


def serve(body):
    handler = type("Served", (Instructions,), {"body": body})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def post(client, body):
    status, text = client.request("POST", "/register", body)
    return status, json.loads(text)


def ended(client, uri):
    return wait_until(lambda: (lambda s: s if s.get("status") == 1009 else None)(client.get_json(uri)), 30)


def test_register_by_body_and_by_url_then_play(agent_root, start_agent, tmp_path):
    agent_root.env.pop("DISPLAY", None)
    game = make_game(tmp_path / "games" / "Tav")
    no_version = tmp_path / "games" / "Half"
    (no_version / "Game.app").mkdir(parents=True)
    no_exec = tmp_path / "games" / "NoExec"
    no_exec.mkdir()
    (no_exec / "Game.app").write_text("not runnable")
    empty = tmp_path / "games" / "Empty"
    empty.mkdir()
    agent = start_agent("--autoclosedelay=600")
    client = AgentClient(agent.port)
    client.introduce()

    body = {"name": "My Game", "config": CONFIG, "search_dirs": [str(tmp_path / "missing"), str(game)]}
    assert post(client, body) == (200, {"result_uri": "/game/registered_user_game_my_game"})
    assert post(client, body) == (200, {"result_uri": "/game/registered_user_game_my_game_1"})
    fields = client.get_json("/game/registered_user_game_my_game")
    assert fields["launch_path"] == str(game / "Game.app")
    # A known uid without a new folder changes nothing.
    assert post(client, {"uid": "registered_user_game_my_game"}) == \
        (200, {"result_uri": "/game/registered_user_game_my_game"})

    cases = [
        ({"name": "x", "config": CONFIG}, {"error": 2311}),
        ({"name": "x", "config": CONFIG, "search_dirs": [str(tmp_path / "missing")]}, {"error": 800}),
        ({"name": "x", "config": SPLIT, "search_dirs": [str(tmp_path / "missing"), str(no_version)]},
         {"error": 807}),
        # A later 807 does not replace an earlier 806.
        ({"name": "x", "config": CONFIG, "search_dirs": [str(no_exec), str(empty)]}, {"error": 806}),
        # "/" and system folders never qualify, whatever they hold.
        ({"name": "x", "config": {"product": "TAV", "binary_launch_path": "bin"}, "search_dirs": ["/", "/usr"]},
         {"error": 800}),
        ({"name": "x", "config": CONFIG, "registry_info": {"key": "../../etc\\x", "value": "v", "flags": 0}},
         {"error": 2131}),
    ]
    for request, answer in cases:
        assert post(client, request) == (200, answer), request
    status, answer = client.request("POST", "/register", {"search_dirs": [str(game)]})
    assert (status, json.loads(answer)) == (400, {"error": 2312})
    assert sorted(client.get_json("/game")) == ["registered_user_game_my_game", "registered_user_game_my_game_1"]

    # A move to a folder without its ".agent.db" takes the game out of "/game".
    assert post(client, {"uid": "registered_user_game_my_game_1", "install_dir": str(empty)}) == \
        (200, {"error_details": {"file": str(empty) + "/.agent.db"}, "error": 2424})
    assert sorted(client.get_json("/game")) == ["registered_user_game_my_game"]

    # Instructions that cannot be fetched end the task with 2211, not success.
    url = "http://127.0.0.1:%d/instructions.json" % closed_port()
    assert post(client, {"name": "Lost", "instructions_url": url}) == \
        (200, {"response_uri": "/register/registered_user_game_lost",
               "result_uri": "/game/registered_user_game_lost"})
    assert ended(client, "/register/registered_user_game_lost") == {"error": 2211, "status": 1009}
    # Only web addresses are fetched.
    assert post(client, {"name": "Local", "instructions_url": "file:///etc/passwd"})[0] == 200
    assert ended(client, "/register/registered_user_game_local") == {"error": 2211, "status": 1009}

    served = serve(json.dumps({"config": CONFIG, "install_dir": str(game)}).encode())
    try:
        url = "http://127.0.0.1:%d/instructions.json" % served.server_address[1]
        assert post(client, {"name": "Fetched", "instructions_url": url})[1]["response_uri"] == \
            "/register/registered_user_game_fetched"
        assert ended(client, "/register/registered_user_game_fetched") == \
            {"result_uri": "/game/registered_user_game_fetched", "status": 1009}
    finally:
        served.shutdown()
    assert "registered_user_game_fetched" in client.get_json("/game")

    # An answer past the size bound counts as no answer.
    served = serve(b" " * (2 << 20))
    try:
        url = "http://127.0.0.1:%d/instructions.json" % served.server_address[1]
        assert post(client, {"name": "Huge", "instructions_url": url})[0] == 200
        assert ended(client, "/register/registered_user_game_huge") == {"error": 2211, "status": 1009}
    finally:
        served.shutdown()

    # The registered game plays.
    status, answer = client.request("POST", "/gamesession", {"uid": "registered_user_game_my_game"})
    assert (status, json.loads(answer)) == (200, {"response_uri": "/gamesession/registered_user_game_my_game"})
    sessions = client.get_json("/gamesession/registered_user_game_my_game")
    assert list(sessions) == ["1"] and int(sessions["1"]["pid"]) > 0
    assert client.request("DELETE", "/gamesession/registered_user_game_my_game")[0] == 200
    assert agent.stop() == 0
