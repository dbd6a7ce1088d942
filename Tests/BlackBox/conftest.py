"""Fixtures that run the built Agent as a user would.

Every test gets its own Agent root folder in a temporary directory, with
HOME, the XDG folders and TARNWELL_* pointed inside it, and the built
bundle installed there as Agent.<N>/Agent.app. `AgentProcess` starts and
stops the Agent with bounded waits; `AgentClient` talks to it from this
process, which is therefore the token holder (a token dies with the
process that asked for it).

Sanitizer builds print their reports on standard error; `AgentProcess.stop`
and `AgentProcess.wait` fail the test when one appears.
"""

import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest

# The helpers the publisher stand-in and the suite share.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "Tools" / "Publisher"))
from publisher import free_port, stop_processes, torrent_info_hash, wait_until  # noqa: E402,F401

SANITIZER_MARKERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                     "WARNING: ThreadSanitizer", "ERROR: UndefinedBehaviorSanitizer")


def binary_dir():
    value = os.environ.get("TARNWELL_BINARY_DIR")
    if not value:
        pytest.skip("TARNWELL_BINARY_DIR is not set")
    return Path(value)


def pack_archive(archive, folder, timeout=240):
    """An archive of every file below folder, packed by the setup tool as the
    build packs the setup media."""
    tool = binary_dir() / "Tools" / "SetupTool" / "tarnwell-setup-tool"
    if not tool.exists():
        pytest.skip("the setup tool is not built")
    subprocess.run([str(tool), "pack", str(archive), str(folder)], check=True, timeout=timeout,
                   stdout=subprocess.DEVNULL)


def built_agent_bundle():
    """(build number, path of bundles/Agent.<N>/Agent.app) of the built Agent."""
    bundles = binary_dir() / "bundles"
    found = []
    for entry in bundles.glob("Agent.*"):
        match = re.fullmatch(r"Agent\.(\d+)", entry.name)
        if match and (entry / "Agent.app" / "Contents" / "MacOS" / "Agent").exists():
            found.append((int(match.group(1)), entry / "Agent.app"))
    if not found:
        pytest.skip("the Agent bundle is not built")
    return max(found)


def port_is_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        try:
            probe.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


class AgentRoot:
    """A temporary Agent root folder and the environment pointed at it."""

    def __init__(self, base):
        self.base = Path(base)
        self.home = self.base / "home"
        self.root = self.base / "Agent"
        for folder in (self.home, self.root, self.home / "run"):
            folder.mkdir(parents=True, exist_ok=True)
        os.chmod(self.home / "run", 0o700)
        self.env = dict(os.environ)
        for name in list(self.env):
            if name.startswith("TARNWELL_") and name not in ("TARNWELL_BINARY_DIR", "TARNWELL_SOURCE_DIR",
                                                             "TARNWELL_FIXTURES"):
                del self.env[name]
        self.env.update({
            "HOME": str(self.home),
            "XDG_DATA_HOME": str(self.home / ".local" / "share"),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_RUNTIME_DIR": str(self.home / "run"),
            "TARNWELL_USERS_DIR": str(self.home / "users"),
            "TARNWELL_TMP_DIR": str(self.home / "tmp"),
            # Nothing may reach the publisher's services from a test.
            "TARNWELL_UPDATE_URL": "http://127.0.0.1:9/patch",
            "TARNWELL_BETA_UPDATE_URL": "http://127.0.0.1:9/beta",
        })
        self.build_number = None
        self.executable_prefix = []  # e.g. a tool that drops rights

    def install_agent(self):
        """Copies the built bundle to <root>/Agent.<N>/Agent.app."""
        number, bundle = built_agent_bundle()
        target = self.root / f"Agent.{number}" / "Agent.app"
        if not target.exists():
            shutil.copytree(bundle, target, symlinks=True)
        self.build_number = number
        return target

    def install_built(self, relative):
        """Copies bundles/<relative> of the build (e.g. "Agent.app", the
        Selector) to the same place in the root; skips when it is not built."""
        source = binary_dir() / "bundles" / relative
        if not source.exists():
            pytest.skip(f"{relative} is not built")
        target = self.root / relative
        if not target.exists():
            shutil.copytree(source, target, symlinks=True)
        return target

    @property
    def version_folder(self):
        return self.root / f"Agent.{self.build_number}"

    @property
    def executable(self):
        return self.version_folder / "Agent.app" / "Contents" / "MacOS" / "Agent"

    @property
    def agent_dat(self):
        return self.root / "Agent.dat"

    @property
    def database(self):
        return self.root / "agent.db"

    def read_port(self):
        try:
            text = self.agent_dat.read_text()
        except OSError:
            return None
        return int(text) if text.isdigit() else None

    def logs(self, base_name):
        """The run-stamped files of one log, e.g. logs("Logs/Agent.log")."""
        folder, name = os.path.split(base_name)
        stem, suffix = os.path.splitext(name)
        return sorted((self.version_folder / folder).glob(f"{stem}-*{suffix}"))

    def log_text(self, base_name):
        return "".join(path.read_text(errors="replace") for path in self.logs(base_name))

    def wait_for_log(self, base_name, text, timeout=30):
        """True once text is in the log: a task may end before its line is written."""
        deadline = time.monotonic() + timeout
        while text not in self.log_text(base_name):
            if time.monotonic() > deadline:
                return False
            time.sleep(0.05)
        return True


class AgentProcess:
    """One run of the Agent in a root folder."""

    def __init__(self, root, args=()):
        self.root = root
        self.args = list(args)
        self.process = None
        self.stdout_path = root.base / f"agent-{time.monotonic_ns()}.out"
        self.stderr_path = self.stdout_path.with_suffix(".err")
        self.port = None

    def start(self, wait_for_port=True, timeout=90):
        if self.root.agent_dat.exists():
            self.previous_dat = self.root.agent_dat.stat().st_mtime_ns
        else:
            self.previous_dat = None
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(self.root.executable_prefix + [str(self.root.executable)] + self.args, env=self.root.env,
                                            cwd=str(self.root.base), stdout=out, stderr=err,
                                            stdin=subprocess.DEVNULL)
        if wait_for_port:
            assert self.wait_for_port(timeout), f"the Agent did not start listening:\n{self.output()}"
        return self

    def _answers(self):
        port = self.root.read_port()
        if not port:
            return None
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                pass
        except OSError:
            return None
        # A stale file of an earlier run names a port nobody may listen on.
        if "Agent started on port #%d" % port not in self.output():
            return None
        return port

    def wait_for_port(self, timeout=90):
        self.port = wait_until(lambda: self.process.poll() is None and self._answers(), timeout)
        return self.port

    def output(self):
        try:
            return self.stdout_path.read_text(errors="replace")
        except OSError:
            return ""

    def errors(self):
        try:
            return self.stderr_path.read_text(errors="replace")
        except OSError:
            return ""

    def check_sanitizers(self):
        text = self.errors()
        for marker in SANITIZER_MARKERS:
            assert marker not in text, f"sanitizer report from the Agent:\n{text[-20000:]}"

    def wait(self, timeout):
        """The exit status, or None when it still runs after timeout seconds."""
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        self.check_sanitizers()
        return status

    def stop(self, sig=signal.SIGTERM, timeout=60):
        """Sends sig and waits; kills it and fails when it does not end."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
        status = self.wait(timeout)
        if status is None:
            self.kill()
            pytest.fail(f"the Agent did not end within {timeout} s of signal {sig}")
        return status

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=60)


class AgentClient:
    """Talks to one Agent over 127.0.0.1; this process holds the token."""

    def __init__(self, port, timeout=60):
        self.port = port
        self.timeout = timeout
        self.token = None

    def request(self, method, path, body=None, headers=None, token=True):
        """(status, body bytes); (None, b"") when the Agent closed without answering."""
        all_headers = dict(headers or {})
        if token and self.token and "Authorization" not in all_headers:
            all_headers["Authorization"] = self.token
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.timeout)
        try:
            connection.request(method, path, body=body, headers=all_headers)
            response = connection.getresponse()
            return response.status, response.read()
        except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
            return None, b""
        finally:
            connection.close()

    def introduce(self):
        """GET /agent with this process's PID; keeps and returns the token."""
        status, body = self.request("GET", "/agent", headers={"PID": str(os.getpid())}, token=False)
        assert status == 200, (status, body)
        answer = json.loads(body)
        self.token = answer.get("authorization")
        return answer

    def get_json(self, path):
        status, body = self.request("GET", path)
        assert status == 200, (path, status, body)
        return json.loads(body)


def link_or_copy(source, target):
    """Hard links where the file system allows (bundles are large), else
    copies: for bundles a test only runs, never changes."""
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)


@pytest.fixture
def agent_root(tmp_path):
    root = AgentRoot(tmp_path)
    root.install_agent()
    return root


@pytest.fixture
def start_agent(agent_root):
    """start_agent(*args) starts an Agent in agent_root; all are killed at the end."""
    started = []

    def start(*args, wait_for_port=True):
        # A free port recorded for the first start: the fallbacks (1120 and
        # the BitTorrent range the suite's other Agents and sessions listen
        # in) run out while many files run side by side.
        if not agent_root.agent_dat.exists():
            agent_root.agent_dat.write_text(str(free_port()))
        agent = AgentProcess(agent_root, args).start(wait_for_port=wait_for_port)
        started.append(agent)
        return agent

    yield start
    for agent in started:
        running = agent.process.poll() is None
        agent.kill()
        if not running:
            agent.check_sanitizers()


@pytest.fixture
def running_agent(start_agent):
    """An Agent that stays up for the test, and a client that has a token."""
    agent = start_agent("--autoclosedelay=600")
    client = AgentClient(agent.port)
    client.introduce()
    return agent, client


# Each test installs bundles of a sanitizer build (about 200 MB) in its temporary
# folder; a whole run would keep gigabytes. A passed test's folder goes at once,
# a failed one stays for a look.
@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.failed:
        item.tarnwell_failed = True


@pytest.fixture(autouse=True)
def _temporary_folder_of_a_passed_test_goes(request):
    folder = request.getfixturevalue("tmp_path") if "tmp_path" in request.fixturenames else None
    yield
    if folder is not None and not getattr(request.node, "tarnwell_failed", False):
        shutil.rmtree(folder, ignore_errors=True)
