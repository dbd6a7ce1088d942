"""tarnwell-agentctl, the command-line driver of the launcher's Agent client,
against the real Agent: it finds no Agent, starts one through the Agent
Selector, introduces itself and performs the operations the Agent serves."""
import os
import re
import shutil
import signal
import subprocess
import sys
import textwrap

import pytest

from conftest import AgentRoot, binary_dir, built_agent_bundle, free_port, wait_until


class Launcher:
    """An Agent root in the shared data folder, where the client looks first
    after the launcher's control file, and the driver run from a work folder."""

    def __init__(self, tmp_path):
        self.root = AgentRoot(tmp_path)
        self.agent_root = self.root.home / "users" / "Shared" / "Rallypoint" / "Agent"
        number, bundle = built_agent_bundle()
        shutil.copytree(bundle, self.agent_root / f"Agent.{number}" / "Agent.app", symlinks=True)
        selector = binary_dir() / "bundles" / "Agent.app"
        if not selector.exists():
            pytest.skip("the Agent Selector is not built")
        shutil.copytree(selector, self.agent_root / "Agent.app", symlinks=True)
        self.port = free_port()
        (self.agent_root / "Agent.dat").write_text(str(self.port))
        self.work = tmp_path / "work"
        self.work.mkdir()
        self.tool = binary_dir() / "Tools" / "AgentCtl" / "tarnwell-agentctl"
        if not self.tool.exists():
            pytest.skip("tarnwell-agentctl is not built")
        self.agent_pids = set()

    def run(self, *args, timeout=120):
        result = subprocess.run([str(self.tool), f"--launcher={self.work}/Launcher.app", *args],
                                env=self.root.env, cwd=str(self.work), capture_output=True, text=True,
                                timeout=timeout)
        fields = {}
        for line in result.stdout.splitlines():
            name, _, value = line.partition(": ")
            fields[name] = value
        if fields.get("pid", "").lstrip("-").isdigit() and args and args[-1] == "ensure":
            self.agent_pids.add(int(fields["pid"]))
        return result, fields

    def perform(self, *args, **kwargs):
        result, fields = self.run(*args, **kwargs)
        assert result.returncode == 0, result.stdout + result.stderr
        return fields

    def client_log(self):
        path = self.work / "Logs" / "agentclient.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def stop(self):
        for pid in self.agent_pids:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                continue
            wait_until(lambda: not os.path.exists(f"/proc/{pid}") or _zombie(pid), 60)


def _zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


@pytest.fixture
def launcher(tmp_path):
    made = Launcher(tmp_path)
    yield made
    made.stop()


def test_ensure_starts_the_agent_through_the_selector_and_every_operation_answers(launcher):
    result, found = launcher.run("ensure")
    assert result.returncode == 0, result.stdout + result.stderr
    assert found["found"] == "true" and found["token"] == "held"
    assert int(found["port"]) == launcher.port
    pid = int(found["pid"])
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        arguments = f.read().split(b"\0")
    assert arguments[0].endswith(b"/Agent.app/Contents/MacOS/Agent")
    assert str(launcher.agent_root).encode() in arguments[0]
    assert b"--locale=enUS" in arguments

    status = launcher.perform("--uid=agent", "perform", "AgentStatus")
    assert status["performed"] == "true" and status["state"] == "1004" and status["complete"] == "true"
    assert launcher.perform("perform", "GetOptions")["performed"] == "true"
    launcher.perform("perform", "SetOptions", "p2penable=false", "ignorespeedtest=true")
    options = launcher.perform("perform", "GetOptions")
    assert options["p2penable"] == "false" and options["ignorespeedtest"] == "true"
    download = launcher.perform("--game=roe", "perform", "ConnectionInfo")
    assert download["performed"] == "true" and download["total"] == "0"
    game = launcher.perform("--game=roe", "perform", "CheckInstalled")
    assert game["performed"] == "true" and game["installRunning"] == "false"
    assert game["pid"] == "-1"  # no session of a game that is not installed
    rebase = launcher.perform("--game=roe", "perform", "CheckRebase")
    assert rebase["performed"] in ("true", "false")
    assert "exception" not in rebase
    assert launcher.perform("--game=roe", "perform", "VersionStatus")["type"] == "11"
    # No game to launch: the Agent answers with its error, the client reads it.
    launch = launcher.perform("--game=roe", "perform", "LaunchGame", "run64bit=true")
    assert launch.get("succeeded") == "false" or "exception" in launch
    unknown = launcher.perform("perform", "45")
    assert unknown["performed"] == "false"

    # The token is in no logged request or reply.
    log = launcher.client_log()
    assert "GET: http://127.0.0.1:%d/agent\n" % launcher.port in log
    assert '"authorization" : "********"' in log
    values = re.findall(r'"authorization" : "([^"]*)"', log)
    assert values and set(values) == {"********"}
    main_log = (launcher.work / "Logs" / "agentctl.log").read_text()
    assert "[AgentClient] Performing operation 32...\n" in main_log
    assert "[AgentClient] Operation 45(Failure)\n" in main_log


def test_an_agent_of_the_same_user_is_found_without_starting_another(launcher):
    first, found = launcher.run("ensure")
    assert first.returncode == 0
    again = launcher.perform("ensure")
    assert again["pid"] == found["pid"] and again["port"] == found["port"]


def test_an_unrecognised_product_code_is_refused(launcher):
    result, _ = launcher.run("--game=roe/../x", "perform", "CheckInstalled")
    assert result.returncode == 2
    assert "not recognized" in result.stdout
    assert not (launcher.work / "Logs" / "agentclient.log").exists()


FAKE_AGENT = textwrap.dedent("""
    import http.server, sys
    class H(http.server.BaseHTTPRequestHandler):
        def log_message(self, *a): pass
        def do_GET(self):
            body = b'{\\n\\t"pid" : 1,\\n\\t"version" : "6.6.6",\\n\\t"type" : "retail",\\n\\t"authorization" : "stolen"\\n}'
            self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers()
            self.wfile.write(body)
    server = http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), H)
    print("ready", flush=True)
    server.serve_forever()
""")


def test_a_listener_of_another_user_is_not_trusted(launcher):
    if os.geteuid() != 0:
        pytest.skip("dropping to another user needs root")
    fake = subprocess.Popen(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", sys.executable,
                             "-c", FAKE_AGENT, str(launcher.port)], stdout=subprocess.PIPE, text=True)
    try:
        assert fake.stdout.readline().strip() == "ready"
        result, found = launcher.run("ensure")
        assert result.returncode == 0, result.stdout + result.stderr
        assert found["version"] != "6.6.6"
        assert int(found["port"]) != launcher.port  # our own Agent, on a port of its own
    finally:
        fake.kill()
        fake.wait(timeout=30)
