"""Helpers for the admin Agent tests: an Agent root that an unprivileged
parent Agent can use, a stand-in elevation tool and the root-side runner
that starts what the tool was asked to run, as pkexec would."""
import os
import shutil
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import pytest

from conftest import SANITIZER_MARKERS, AgentProcess, AgentRoot, binary_dir

NOBODY = 65534
MARKER = "tarnwell-elevate: authorised"

# Hands its arguments (helper, program, program's arguments) to the runner
# and answers as pkexec does: the helper's marker once authorised, 126 when
# declined.
TOOL = """#!/bin/sh
d="$TARNWELL_TEST_ELEVATE_DIR"
id=$$
: > "$d/$id.tmp"
for a in "$@"; do printf '%s\\n' "$a" >> "$d/$id.tmp"; done
mv "$d/$id.tmp" "$d/$id.req"
i=0
while [ ! -e "$d/$id.ok" ] && [ ! -e "$d/$id.no" ]; do
  sleep 0.05; i=$((i+1)); [ $i -gt 2400 ] && exit 1
done
[ -e "$d/$id.no" ] && exit 126
echo "@MARKER@"
exit 0
""".replace("@MARKER@", MARKER)


def can_drop_privileges():
    return os.geteuid() == 0 and shutil.which("setpriv") is not None


class ElevationRunner:
    """Plays the root side of the elevation tool: runs each request as root
    (or declines it) and keeps the processes it started."""

    def __init__(self, folder, env, decline=False):
        self.folder = Path(folder)
        self.env = env
        self.decline = decline
        self.started = []
        self.requests = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._stop.is_set():
            for request in sorted(self.folder.glob("*.req")):
                args = request.read_text().splitlines()
                request.unlink()
                self.requests.append(args)
                answer = request.with_suffix(".no" if self.decline else ".ok")
                if not self.decline and len(args) >= 2:
                    out = open(self.folder / f"admin-{len(self.started)}.out", "wb")
                    # The helper's job: the program itself, with root's rights.
                    self.started.append(subprocess.Popen(args[1:], env=self.env, stdout=out,
                                                         stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL))
                answer.write_text("")
            time.sleep(0.02)

    def close(self):
        self._stop.set()
        self._thread.join(timeout=5)
        for process in self.started:
            if process.poll() is None:
                process.kill()
                process.wait(timeout=60)

    def sanitizer_reports(self):
        reports = []
        for output in sorted(self.folder.glob("admin-*.out")):
            text = output.read_text(errors="replace")
            if any(marker in text for marker in SANITIZER_MARKERS):
                reports.append(text[-20000:])
        return reports


class UnprivilegedRoot(AgentRoot):
    """An Agent root below /tmp that the user nobody owns, with the Agent
    Selector at its top."""

    def __init__(self):
        self.temp = tempfile.mkdtemp(prefix="tarnwell-admin-", dir="/tmp")  # not below a private TMPDIR
        os.chmod(self.temp, 0o755)
        super().__init__(self.temp)
        self.install_agent()
        shutil.copytree(binary_dir() / "bundles" / "Agent.app", self.root / "Agent.app", symlinks=True)
        self.elevate_dir = self.base / "elevate"
        self.elevate_dir.mkdir()
        self.tool = self.base / "elevate-tool"
        self.tool.write_text(TOOL)
        os.chmod(self.tool, 0o755)
        self.env["TARNWELL_ELEVATE_TOOL"] = str(self.tool)
        self.env["TARNWELL_TEST_ELEVATE_DIR"] = str(self.elevate_dir)

    def give_to_nobody(self):
        for dirpath, dirnames, filenames in os.walk(self.base):
            for name in [dirpath] + [os.path.join(dirpath, n) for n in dirnames + filenames]:
                os.lchown(name, NOBODY, NOBODY)

    def remove(self):
        shutil.rmtree(self.temp, ignore_errors=True)


class UnprivilegedAgent(AgentProcess):
    """The Agent run as the user nobody."""

    def start(self, wait_for_port=True, timeout=90):
        self.previous_dat = None
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            command = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                       str(self.root.executable)] + self.args
            self.process = subprocess.Popen(command, env=self.root.env, cwd=str(self.root.base), stdout=out,
                                            stderr=err, stdin=subprocess.DEVNULL)
        if wait_for_port:
            assert self.wait_for_port(timeout), f"the Agent did not start listening:\n{self.output()}"
        return self


@pytest.fixture
def admin_setup():
    """(root, start): start(*args, decline=False) runs the parent as nobody;
    the test prepares the root (and gives it to nobody) first."""
    if not can_drop_privileges():
        pytest.skip("needs root and setpriv to run the parent Agent unprivileged")
    root = UnprivilegedRoot()
    runners, agents = [], []

    def start(*args, decline=False):
        runners.append(ElevationRunner(root.elevate_dir, root.env, decline=decline))
        agent = UnprivilegedAgent(root, ("--autoclosedelay=600",) + args).start()
        agents.append(agent)
        return agent, runners[-1]

    yield root, start
    for agent in agents:
        running = agent.process.poll() is None
        agent.kill()
        if not running:
            agent.check_sanitizers()
    reports = []
    for runner in runners:
        runner.close()
        reports += runner.sanitizer_reports()
    root.remove()
    assert not reports, "sanitizer report from an admin Agent:\n" + reports[0]
