"""The first-run tools as a new user meets them: `make run`'s start script
and the example client."""
import os
import re
import signal
import socket
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import binary_dir, free_port, wait_until

SOURCE = Path(__file__).resolve().parents[2]


def read_until(path, pattern, timeout=90):
    def found():
        match = re.search(pattern, path.read_text(errors="replace")) if path.exists() else None
        return match
    return wait_until(found, timeout)


def start_script(run_dir, out_path):
    home = run_dir.parent / "home"
    env = dict(os.environ, TARNWELL_RUN_DIR=str(run_dir), HOME=str(home), XDG_DATA_HOME=str(home / "data"),
               XDG_CONFIG_HOME=str(home / "config"), XDG_CACHE_HOME=str(home / "cache"),
               XDG_RUNTIME_DIR=str(run_dir / "run"), TARNWELL_UPDATE_URL="http://127.0.0.1:9/patch",
               TARNWELL_BETA_UPDATE_URL="http://127.0.0.1:9/beta")
    with open(out_path, "wb") as out:
        return subprocess.Popen(["bash", str(SOURCE / "Tools" / "run-agent.sh"), str(binary_dir())], env=env,
                                stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)


def test_the_start_script_reports_the_real_port_and_runs_once(tmp_path):
    run_dir = tmp_path / "var"
    (run_dir / "Agent").mkdir(parents=True)
    # An earlier run's port, now taken by someone else: the Agent moves on.
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        stale = taken.getsockname()[1]
        (run_dir / "Agent" / "Agent.dat").write_text(str(stale))
        first = start_script(run_dir, tmp_path / "first.out")
        try:
            shown = read_until(tmp_path / "first.out", r"on port (\d+) ")
            assert shown, (tmp_path / "first.out").read_text()
            port = int(shown.group(1))
            started = re.search(r"Agent started on port #(\d+)", (tmp_path / "first.out").read_text())
            assert port != stale and started and int(started.group(1)) == port
            assert "'%s'" % binary_dir() not in (tmp_path / "first.out").read_text()  # the build folder is no option

            second = start_script(run_dir, tmp_path / "second.out")
            assert second.wait(60) == 1
            assert "still runs" in (tmp_path / "second.out").read_text()
            program = next((run_dir / "Agent").glob("Agent.*/Agent.app/Contents/MacOS/Agent"))
            assert program.exists()

            client = subprocess.run([sys.executable, str(SOURCE / "Tools" / "agent-client.py"), str(port), "/"],
                                    capture_output=True, text=True, timeout=60)
            assert client.returncode == 0, client.stdout + client.stderr
            assert "GET / -> 200" in client.stdout
            assert not re.search(r"[0-9A-F]{32}", client.stdout)
            # "/agent" answers with the token again: shown masked, as in the Agent's logs.
            client = subprocess.run([sys.executable, str(SOURCE / "Tools" / "agent-client.py"), str(port), "/agent"],
                                    capture_output=True, text=True, timeout=60)
            assert client.returncode == 0, client.stdout + client.stderr
            assert "GET /agent -> 200" in client.stdout
            assert len(re.findall(r'"authorization"\s*:\s*"\*{8}"', client.stdout)) == 2, client.stdout
            assert not re.search(r"[0-9A-Fa-f]{32}", client.stdout)
            # A port where no Agent answers: one line that says so, no traceback.
            client = subprocess.run([sys.executable, str(SOURCE / "Tools" / "agent-client.py"), str(free_port()), "/"],
                                    capture_output=True, text=True, timeout=60)
            assert (client.returncode, client.stdout) == (1, ""), client.stdout + client.stderr
            assert client.stderr.startswith("no Agent answers on 127.0.0.1:") and client.stderr.count("\n") == 1, \
                client.stderr
        finally:
            first.send_signal(signal.SIGTERM)
            status = first.wait(60)
    assert status == 0, (tmp_path / "first.out").read_text()[-3000:]
    assert "The Agent ended with status 0." in (tmp_path / "first.out").read_text()
