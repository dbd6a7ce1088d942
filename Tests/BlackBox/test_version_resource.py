""""/version", "/update" and "/repair" of the running Agent against a
patch-service stub on 127.0.0.1: a POST starts the product's task, whose
status tells the installed build, whether the product is playable and a
failed query."""

import http.server
import json
import threading

from conftest import AgentClient, wait_until
from test_products_games import make_game


class PatchService(http.server.BaseHTTPRequestHandler):
    """Answers every version request with the latest build the class holds."""
    latest = "5"
    requests = []

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        type(self).requests.append(body)
        reply = ('<version><record program="Rpnt" component="Mac">1</record>'
                 f'<record program="TAV" component="Mac">;;{self.latest};4;1</record></version>').encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)


def serve(latest):
    handler = type("Service", (PatchService,), {"latest": latest, "requests": []})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, handler


def post(client, body):
    status, text = client.request("POST", "/version", body)
    return status, json.loads(text)


def done(client, uri):
    return wait_until(lambda: (lambda s: s if s.get("state") == 1004 else None)(client.get_json(uri)), 30)


def register(client, name, folder, patch_url, method="simple update"):
    config = {"product": "TAV", "binary_launch_path": "Game.app", "patch_url": patch_url, "update_method": method}
    status, text = client.request("POST", "/register", {"name": name, "config": config,
                                                         "search_dirs": [str(folder)]})
    assert status == 200, text
    return json.loads(text)["result_uri"].rsplit("/", 1)[1]


def test_version_tasks_answer_from_the_patch_service(agent_root, start_agent, tmp_path):
    agent_root.env["TARNWELL_ALLOW_PLAIN_HTTP"] = "1"
    current, current_handler = serve("5")
    newer, _ = serve("6")
    try:
        agent = start_agent("--autoclosedelay=600")
        client = AgentClient(agent.port)
        client.introduce()
        up_to_date = register(client, "Current", make_game(tmp_path / "a"),
                              f"http://127.0.0.1:{current.server_address[1]}/patch")
        behind = register(client, "Behind", make_game(tmp_path / "b"),
                          f"http://127.0.0.1:{newer.server_address[1]}/patch")
        quiet = register(client, "Quiet", make_game(tmp_path / "c"), "http://127.0.0.1:9/patch")
        manual = register(client, "Manual", make_game(tmp_path / "d"), "http://127.0.0.1:9/patch", "manual update")

        assert post(client, {}) == (400, {"error": 2312})
        assert post(client, {"uid": "nobody"}) == (200, {"error": 2421})
        assert post(client, {"uid": manual}) == (200, {"error": 2426, "update method": "manual update"})

        assert post(client, {"uid": up_to_date}) == (200, {"response_uri": f"/version/{up_to_date}"})
        assert done(client, f"/version/{up_to_date}") == {"state": 1004, "local_version": "1.0.0.5",
                                                          "playable": True}
        assert '<record program="TAV" component="Mac" version="5" />' in current_handler.requests[0]

        post(client, {"uid": behind})
        assert done(client, f"/version/{behind}") == {"state": 1004, "local_version": "1.0.0.5", "playable": False}

        post(client, {"uid": quiet})
        status = done(client, f"/version/{quiet}")
        assert (status["error"], status["state"]) == (2220, 1004)
        assert agent_root.wait_for_log("Logs/AgentErrors.log",
                                       "AsyncVersionHandler - Failed to get remote version info for '%s'." % quiet), \
            agent_root.log_text("Logs/AgentErrors.log")

        # A second POST starts the same task; its answer is still fresh.
        post(client, {"uid": up_to_date})
        assert done(client, f"/version/{up_to_date}")["playable"] is True
        assert len(current_handler.requests) == 1
        assert sorted(client.get_json("/version")) == sorted([up_to_date, behind, quiet])
        agent.stop()
    finally:
        current.shutdown()
        newer.shutdown()


def ended(client, uri, states=(1004, 1200, 1202)):
    return wait_until(lambda: (lambda s: s if s.get("state") in states else None)(client.get_json(uri)), 60)


def test_update_and_repair_roots_run_the_update_tasks(agent_root, start_agent, tmp_path):
    agent_root.env["TARNWELL_ALLOW_PLAIN_HTTP"] = "1"
    current, handler = serve("5")
    try:
        agent = start_agent("--autoclosedelay=600")
        client = AgentClient(agent.port)
        client.introduce()
        game = register(client, "Current", make_game(tmp_path / "a"),
                        f"http://127.0.0.1:{current.server_address[1]}/patch")
        quiet = register(client, "Quiet", make_game(tmp_path / "b"), "http://127.0.0.1:9/patch", "patch on demand")

        status, text = client.request("POST", "/update", {"uid": game})
        assert status == 200, text
        status = ended(client, f"/update/{game}")
        assert (status["state"], status["playable"]) == (1004, True), status
        assert "error" not in status
        assert '<record program="TAV" component="Mac" version="5" />' in handler.requests[-1]

        status, text = client.request("POST", "/repair", {"uid": quiet})
        assert status == 200, text
        status = ended(client, f"/repair/{quiet}")
        assert (status["state"], status["error"]) == (1200, 2220), status
        assert "HDFileRepairOnDemand - Failed to use LDAP." in agent_root.log_text("Logs/AgentErrors.log")
        agent.stop()
    finally:
        current.shutdown()
