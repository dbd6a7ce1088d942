"""The Agent as a program: start, clients, shutdown, restart and load."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import pytest

from conftest import AgentClient, AgentProcess, AgentRoot, port_is_free

START_TREE = ["agent", "backfill", "game", "gamesession", "install", "option", "repair", "update",
              "register", "version", "spawned"]


def assert_exit_logged(shutdown, elapsed):
    """The signal's handler waits about 4.5 s for the loop's exit code and
    logs what it found: 0 when the loop ended in time, the running mark
    65535 only when the stop really took that long (a loaded machine)."""
    if "Exiting with code 0" in shutdown:
        return
    assert "Exiting with code 65535" in shutdown and elapsed >= 4.4, (elapsed, shutdown)


def test_a_client_is_introduced_and_the_start_tree_answers(running_agent):
    agent, client = running_agent
    answer = client.introduce()
    for member in ("version", "pid", "type", "state"):
        assert member in answer
    assert answer["pid"] == agent.process.pid
    assert answer["state"] == 1004
    assert answer["type"] == "retail"
    assert re.fullmatch(r"[0-9A-F]{32}", answer["authorization"])

    root = client.get_json("/")
    assert sorted(root) == sorted(START_TREE)
    for name in START_TREE:
        if name == "option":  # the options themselves stand in for a link
            assert root[name] == {"p2penable": True, "ignorespeedtest": False}
        else:
            assert root[name]["link"] == "/" + name
    # No installation or on-demand update runs: no downloads to list.
    assert client.get_json("/agent/download") == {}

    cases = [
        # (method, path, body, extra headers, use token, status, body expected empty)
        ("POST", "/install", "{}", {}, False, 401, True),
        ("GET", "/no/such/thing", None, {}, True, 404, True),
        ("POST", "/agent", "{}", {}, True, 405, False),
        ("POST", "/", "{}", {}, True, 405, False),
        ("DELETE", "/", None, {}, True, 405, False),
        ("GET", "/game", None, {"Authorization": "0" * 32}, False, 401, True),
        # Header names match in any case: the token's and the browser signs.
        ("GET", "/game", None, {"authorization": client.token}, False, 200, False),
        ("GET", "/game", None, {"referer": "http://example.invalid/"}, True, None, True),
        ("GET", "/game", None, {"Authorization": " \t" + client.token.lower() + "\t "}, False, 200, False),
    ]
    for method, path, body, headers, use_token, status, empty in cases:
        got, text = client.request(method, path, body=body, headers=headers, token=use_token)
        assert got == status, (method, path, got, text)
        if empty:
            assert text == b"", (method, path, text)

    # Browsers get no bytes at all, with or without a token.
    for headers in ({"Referer": "http://example.invalid/"}, {"User-Agent": "Mozilla/5.0"}):
        assert client.request("GET", "/agent", headers=dict(headers, PID="1")) == (None, b"")

    # The token never reaches a log or standard output in the clear.
    agent.stop()
    logged = agent.output() + agent.root.log_text("Logs/Agent.log")
    assert client.token not in logged and client.token.lower() not in logged
    assert re.search(r'"authorization"\s*:\s*"\*+"', logged)


def test_sigterm_stops_cleanly_and_a_restart_restores_the_tree(agent_root, start_agent):
    agent = start_agent("--autoclosedelay=600")
    first_port = agent.port
    AgentClient(first_port).introduce()

    began = time.monotonic()
    assert agent.stop(signal.SIGTERM) == 0
    shutdown = agent_root.log_text("Shutdown.log")
    assert "ShutdownHandler called with signal = 15" in shutdown
    assert_exit_logged(shutdown, time.monotonic() - began)
    assert "Agent is shutting down" in agent_root.log_text("Logs/Agent.log")

    saved = json.loads(agent_root.database.read_text())
    for name in START_TREE:
        assert "/" + name in saved, name
    assert sorted(saved["/"]["resource"]["root"]) == sorted(START_TREE)

    # What the tree kept comes back: a changed update address survives.
    saved["/agent"]["resource"]["agentroot"]["patch_url"] = "http://127.0.0.1:9/kept"
    agent_root.database.write_text(json.dumps(saved))

    reusable = port_is_free(first_port)  # another run on this machine may have taken it
    second = start_agent("--autoclosedelay=600")
    if second.port != first_port:
        # Only a port that someone else held when the Agent started is left.
        assert not (reusable and port_is_free(first_port)), (first_port, second.port)
    client = AgentClient(second.port)
    client.introduce()
    assert sorted(client.get_json("/")) == sorted(START_TREE)
    assert second.stop() == 0
    again = json.loads(agent_root.database.read_text())
    assert again["/agent"]["resource"]["agentroot"]["patch_url"] == "http://127.0.0.1:9/kept"


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGHUP])
def test_the_other_shutdown_signals_stop_it_the_same_way(agent_root, start_agent, sig):
    agent = start_agent("--autoclosedelay=600")
    began = time.monotonic()
    assert agent.stop(sig) == 0
    shutdown = agent_root.log_text("Shutdown.log")
    assert "ShutdownHandler called with signal = %d" % sig in shutdown
    assert_exit_logged(shutdown, time.monotonic() - began)


def test_a_ctrl_c_passed_on_as_well_runs_one_shutdown(agent_root, start_agent):
    """A terminal's Ctrl-C reaches the Agent, and a script passes it on as
    SIGTERM too: the shutdown runs once."""
    agent = start_agent("--autoclosedelay=600")
    began = time.monotonic()
    agent.process.send_signal(signal.SIGINT)
    agent.process.send_signal(signal.SIGTERM)
    assert agent.wait(60) == 0
    shutdown = agent_root.log_text("Shutdown.log")
    assert shutdown.count("ShutdownHandler called") == 1, shutdown
    assert shutdown.count("Exiting with code") == 1, shutdown
    assert_exit_logged(shutdown, time.monotonic() - began)


def test_log_lines_are_in_the_file_as_they_are_written(running_agent):
    agent, client = running_agent
    client.request("GET", "/agent/nothing-here")
    logged = agent.root.log_text("Logs/Agent.log")
    assert "/agent/nothing-here" in logged


def test_a_run_keeps_its_first_and_last_log_lines_within_its_bound(agent_root, start_agent):
    logs = agent_root.version_folder / "Logs"
    logs.mkdir(parents=True, exist_ok=True)
    # Earlier runs' logs, oldest first, and a file no run wrote.
    for day in range(1, 6):
        old = logs / f"Agent-2020010{day}-000000000.log"
        old.write_bytes(b"x" * 10_000)
        os.utime(old, (day * 86400, day * 86400))
    (logs / "notes.txt").write_bytes(b"y" * 10_000)
    agent_root.env["TARNWELL_LOG_RUN_BYTES"] = "16384"
    agent_root.env["TARNWELL_LOG_TOTAL_BYTES"] = "25000"
    agent = start_agent("--autoclosedelay=600")
    client = AgentClient(agent.port)
    client.introduce()
    for number in range(300):
        client.request("GET", f"/agent/missing-{number}")
    assert agent.stop() == 0
    # The newest earlier runs within the total; other files stay.
    assert sorted(p.name for p in logs.glob("Agent-2020*")) == ["Agent-20200104-000000000.log",
                                                                 "Agent-20200105-000000000.log"]
    assert (logs / "notes.txt").exists()
    head, = [p for p in logs.glob("Agent-*.log") if not p.name.startswith("Agent-2020") and ".last" not in p.name]
    tails = sorted(logs.glob(head.stem + ".last*.log"), key=lambda p: p.stat().st_mtime_ns)
    assert [p.name for p in sorted(tails)] == [head.stem + ".last1.log", head.stem + ".last2.log"]
    # Half and quarters, with the header and a notice at most beyond them.
    assert head.stat().st_size <= 8192 + 1024 and all(p.stat().st_size <= 4096 + 512 for p in tails)
    first, last = head.read_text(), tails[0].read_text() + tails[1].read_text()
    assert "/agent/missing-0" in first and "the run's last lines are in" in first
    assert "Agent is shutting down" in last and "/agent/missing-299" in last
    assert "/agent/missing-150" not in first + last


@pytest.mark.parametrize("recorded", ["1119", "not a port", ""])
def test_a_recorded_1119_or_no_port_starts_on_1120(agent_root, start_agent, recorded):
    # Another program on this machine may hold 1120 for a moment: a start
    # that fell back while 1120 is free again tells nothing, so try again.
    for attempt in range(3):
        agent_root.agent_dat.write_text(recorded)
        agent = start_agent("--autoclosedelay=600")
        assert agent.port != 1119
        if agent.port == 1120 or not port_is_free(1120):
            break
        assert agent.stop() == 0
    if agent.port != 1120:
        assert not port_is_free(1120), "1120 is free but the Agent did not take it"
        assert 6881 <= agent.port <= 6999
    assert agent_root.read_port() == agent.port
    assert agent.stop() == 0


def test_a_taken_port_option_falls_back(agent_root, start_agent):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        busy = taken.getsockname()[1]
        agent = start_agent("--autoclosedelay=600", "--port=%d" % busy)
        assert agent.port != busy
        assert agent.port == 1120 or 6881 <= agent.port <= 6999
        assert agent_root.read_port() == agent.port
    assert agent.stop() == 0


def test_a_second_agent_on_the_same_database_ends_and_leaves_the_first_serving(agent_root, start_agent):
    first = start_agent("--autoclosedelay=600")
    client = AgentClient(first.port)
    client.introduce()
    saved = agent_root.database.read_bytes() if agent_root.database.exists() else None
    second = start_agent("--autoclosedelay=600", wait_for_port=False)
    assert second.wait(60) not in (None, 0), second.output()[-3000:]
    assert "Another Agent serves the database" in second.output(), second.output()[-3000:]
    # It took no port, wrote no port file and saved nothing over the first one's database.
    assert "Agent started on port" not in second.output()
    assert agent_root.read_port() == first.port
    assert (agent_root.database.read_bytes() if agent_root.database.exists() else None) == saved
    assert client.get_json("/agent")["pid"] == first.process.pid
    assert first.stop() == 0
    # Once the first has ended, the next one serves.
    assert start_agent("--autoclosedelay=600").port


def test_forced_shutdown_by_delete(running_agent):
    agent, client = running_agent
    # Only a real true stops it; the caller is signed off either way.
    assert client.request("DELETE", "/agent", body={"forced_shutdown": "yes"})[0] == 200
    assert agent.process.poll() is None
    assert client.request("GET", "/game")[0] == 401
    client.introduce()
    assert client.request("DELETE", "/agent", body={"forced_shutdown": True})[0] == 200
    assert agent.wait(60) == 0
    assert "AgentRootResource - force shutdown requested." in agent.output()
    shutdown = agent.root.log_text("Shutdown.log")
    assert "ForceShutdown called by DELETE /agent." in shutdown and "Exiting with code 0" in shutdown, shutdown


def test_the_agent_closes_itself_without_clients(start_agent):
    agent = start_agent("--autoclosedelay=1")
    # First validation after 1 + 10 s, the shutdown event 10 s later.
    assert agent.wait(120) == 0, agent.output()[-3000:]
    assert "Agent is shutting down" in agent.output()


def test_external_connections_need_authorisation(start_agent):
    agent = start_agent("--autoclosedelay=600", "--nohttpauth", "--allowexternip")
    listening = set()
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[3] == "0A":  # LISTEN
                listening.add(fields[1].upper())
    assert "0100007F:%04X" % agent.port in listening
    assert "00000000:%04X" % agent.port not in listening
    assert "Refusing external connections" in agent.output()
    # Without authorisation every request is taken, tokenless.
    client = AgentClient(agent.port)
    status, body = client.request("GET", "/agent")
    assert status == 200 and "authorization" not in json.loads(body)
    assert client.request("GET", "/", headers={"Referer": "x"}) == (None, b"")
    assert agent.stop() == 0


@pytest.mark.skipif(shutil.which("ab") is None, reason="ab (apache2-utils) is not installed")
def test_load_from_many_connections(running_agent):
    agent, client = running_agent
    result = subprocess.run(
        ["ab", "-q", "-n", "3000", "-c", "8", "-s", "30", "-H", "Authorization: " + client.token,
         "http://127.0.0.1:%d/game" % agent.port],
        capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    assert re.search(r"Complete requests:\s+3000", result.stdout), result.stdout
    assert re.search(r"Failed requests:\s+0", result.stdout), result.stdout
    assert "Non-2xx responses" not in result.stdout, result.stdout
    assert client.get_json("/agent")["pid"] == agent.process.pid
    assert agent.stop() == 0


def test_the_self_updater_starts_beside_the_selector_and_reports_no_update(agent_root, start_agent):
    agent_root.install_built("Agent.app")
    agent = start_agent("--autoclosedelay=600")
    answer = AgentClient(agent.port).introduce()
    assert answer["state"] == 1004
    assert "StartUpdateThread Failed" not in agent.output()
    assert agent.stop() == 0


def test_an_admin_agent_without_root_rights_does_not_start(tmp_path):
    if os.geteuid() == 0:
        if shutil.which("setpriv") is None:
            pytest.skip("setpriv is needed to drop root rights")
        base = tempfile.mkdtemp(prefix="tarnwell-nobody-", dir="/tmp")  # reachable by nobody
        os.chmod(base, 0o755)
    else:
        base = tmp_path
    try:
        root = AgentRoot(base)
        root.install_agent()
        agent = AgentProcess(root, ["--adminport=1"])
        if os.geteuid() == 0:
            subprocess.run(["chown", "-R", "65534:65534", str(base)], check=True)
            root.executable_prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        agent.start(wait_for_port=False)
        assert agent.wait(90) == 255  # the exit-code cell -1, & 0xFF
        assert "AgentAsAdmin launched without Administrator privileges." in agent.output()
        assert "Failed to initialize Agent." in agent.output()
        assert not root.agent_dat.exists()
    finally:
        if base != tmp_path:
            shutil.rmtree(base, ignore_errors=True)


def test_settings_out_of_range_and_the_update_service_used_are_logged(agent_root, start_agent):
    refused = {"TARNWELL_HTTP_MAX_CONNECTIONS": ("0", "256"), "TARNWELL_LOG_RUN_BYTES": ("100", "16777216"),
               "TARNWELL_LOG_TOTAL_BYTES": ("1000", "268435456")}
    agent_root.env.update({name: value for name, (value, _) in refused.items()})
    first = start_agent("--autoclosedelay=600")
    assert first.stop() == 0
    errors = agent_root.log_text("Logs/AgentErrors.log")
    for name, (value, used) in refused.items():
        assert f'Setting {name}: "{value}" is out of range; using {used}' in errors, (name, errors)
    assert "Update service: http://127.0.0.1:9/patch (TARNWELL_UPDATE_URL)" in agent_root.log_text("Logs/Agent.log")

    # The address the first run stored wins over a setting changed since.
    agent_root.env["TARNWELL_UPDATE_URL"] = "http://127.0.0.1:9/other"
    second = start_agent("--autoclosedelay=600")
    assert second.stop() == 0
    logs = agent_root.log_text("Logs/Agent.log")
    assert ("Update service: http://127.0.0.1:9/patch (stored in agent.db; TARNWELL_UPDATE_URL "
            "http://127.0.0.1:9/other is not used)") in logs


def test_standard_output_is_bounded_like_a_log(agent_root, start_agent):
    agent_root.env["TARNWELL_LOG_RUN_BYTES"] = "8192"
    agent = start_agent("--autoclosedelay=600")
    client = AgentClient(agent.port)
    client.introduce()
    for _ in range(400):
        client.request("GET", "/agent/nothing-here")
    assert agent.stop() == 0
    output = agent.output()
    assert len(output.encode()) <= 8192 + 200, len(output)
    assert output.count("Standard output ends here") == 1, output[-500:]
    assert "Agent started on port #" in output
