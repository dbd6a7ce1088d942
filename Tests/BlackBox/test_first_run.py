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


# A stand-in Agent for what the start script itself decides: it records its
# options, names a port and ends with the status its environment asks for,
# by itself or at a SIGTERM, writing its shutdown log then.
STAND_IN = """#!/bin/sh
printf '%s\\n' "$@" > "$STAND_IN_ARGS"
folder=$(cd "$(dirname "$0")/../../.." && pwd)
trap 'echo "ShutdownHandler called with signal = 15" > "$folder/Shutdown-now.log"; exit "$STAND_IN_TERM_STATUS"' TERM
echo "Agent started on port #4321"
[ -n "$STAND_IN_STATUS" ] && exit "$STAND_IN_STATUS"
sleep 120 &
wait $!
"""


def stand_in_build(tmp_path):
    build = tmp_path / "build"
    program = build / "bundles" / "Agent.1.0.0.1" / "Agent.app" / "Contents" / "MacOS" / "Agent"
    program.parent.mkdir(parents=True)
    program.write_text(STAND_IN)
    program.chmod(0o755)
    return build


@pytest.mark.parametrize("options, status, stop, kept, dropped", [
    # The user's delay wins over the script's week.
    (["--port=1200", "--autoclosedelay=60"], "7", False, ["--port=1200", "--autoclosedelay=60"],
     ["--autoclosedelay=604800"]),
    ([], "3", False, ["--autoclosedelay=604800"], []),
    # A stop at the script: the status is the one the Agent ended with.
    ([], "", True, ["--autoclosedelay=604800"], []),
])
def test_the_start_script_passes_the_users_options_and_reports_this_run(tmp_path, options, status, stop, kept,
                                                                         dropped):
    build = stand_in_build(tmp_path)
    run_dir = tmp_path / "var"
    folder = run_dir / "Agent" / "Agent.1.0.0.1"
    folder.mkdir(parents=True)
    (folder / "Shutdown-earlier.log").write_text("Exiting with code 77 (an earlier run)\n")
    out_path, args_path = tmp_path / "script.out", tmp_path / "args"
    env = dict(os.environ, TARNWELL_RUN_DIR=str(run_dir), STAND_IN_ARGS=str(args_path), STAND_IN_STATUS=status,
               STAND_IN_TERM_STATUS="9")
    with open(out_path, "wb") as out:
        script = subprocess.Popen(["bash", str(SOURCE / "Tools" / "run-agent.sh"), str(build)] + options, env=env,
                                  stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    try:
        if stop:
            assert read_until(out_path, r"Ctrl-C stops it", timeout=60), out_path.read_text()
            script.send_signal(signal.SIGINT)
        ended = script.wait(60)
    finally:
        if script.poll() is None:
            script.kill()
    text = out_path.read_text()
    expected = int(status) if status else 9
    assert ended == expected, (ended, text)
    assert f"The Agent ended with status {expected}." in text
    assert "an earlier run" not in text
    assert ("ShutdownHandler called" in text) == stop, text
    passed = args_path.read_text().splitlines()
    assert all(option in passed for option in kept) and not any(option in passed for option in dropped), passed
