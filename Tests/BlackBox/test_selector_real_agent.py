"""The Agent Selector bundle at the top of an Agent root starts the real
Agent from its version folder."""
import os
import shutil
import signal
import subprocess

from conftest import AgentClient, binary_dir, wait_until


def test_selector_starts_the_installed_agent(agent_root):
    shutil.copytree(binary_dir() / "bundles" / "Agent.app", agent_root.root / "Agent.app", symlinks=True)
    selector = agent_root.root / "Agent.app" / "Contents" / "MacOS" / "Agent"
    status = subprocess.run([str(selector), "--locale=deDE", "--autoclosedelay=600"], env=agent_root.env,
                            cwd=str(agent_root.base), timeout=120).returncode
    assert status == 0
    port = wait_until(agent_root.read_port, 90)
    assert port, "the Agent never wrote Agent.dat"
    client = AgentClient(port)
    answer = wait_until(lambda: _introduce(client), 90)
    assert answer, "the Agent did not answer"
    pid = int(answer["pid"])
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            arguments = f.read().split(b"\0")
        assert arguments[0].endswith(f"Agent.{agent_root.build_number}/Agent.app/Contents/MacOS/Agent".encode())
        assert arguments[1:3] == [b"--locale=deDE", b"--autoclosedelay=600"]
    finally:
        os.kill(pid, signal.SIGTERM)
        assert wait_until(lambda: not os.path.exists(f"/proc/{pid}") or _is_zombie(pid), 60)


def _introduce(client):
    try:
        return client.introduce()
    except (OSError, AssertionError):
        return None


def _is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] == "Z"
    except OSError:
        return True
