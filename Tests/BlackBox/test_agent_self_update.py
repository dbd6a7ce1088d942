"""The Agent updates itself: at build N it finds N+1 at a patch-service stub
on 127.0.0.1, downloads the payload by torrent from an nginx web seed,
checks the publisher's signature (the key of TARNWELL_ARCHIVE_KEY_FILE),
installs Agent.<N+1>/Agent.app beside the running Agent through the
installer's simple patch and relaunches through the Agent Selector; the new
Agent answers "/agent" with its version. A payload signed with another key,
unsigned or with one changed byte gives error 2600, installs nothing, and
the running Agent stays."""
import json
import os
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import AgentClient, binary_dir, pack_archive, stop_processes, wait_until
from update_support import DeploymentKey, Nginx
from publisher import simple_patch, single_file_torrent, stamp_agent  # noqa: E402

SOURCE = Path(__file__).resolve().parents[2]


def make_payload(content, build, bundle=None):
    """The simple patch that installs Agent.<build>/Agent.app, packed as
    archive content/../www/dl/agent-<build>. Without a bundle the version
    folder holds a stand-in (enough where the payload never reaches the
    installer)."""
    folder = content / f"Agent.{build}" / "Agent.app"
    if bundle:
        shutil.copytree(bundle, folder, symlinks=True)
        stamp_agent(folder, f"1.0.0.{build}")
    else:
        (folder / "Contents").mkdir(parents=True)
        (folder / "Contents" / "Info.plist").write_text("<plist/>")
    return simple_patch(content, content.parent / "www" / "dl" / f"agent-{build}", build, pack_archive)


class PatchService:
    """Tests/Tools/patchservice.py answering every version query with `reply`."""

    def __init__(self, folder, reply):
        folder.mkdir()
        (folder / "replies.json").write_text(json.dumps([{"body": reply}]))
        self.process = subprocess.Popen([sys.executable, str(SOURCE / "Tests" / "Tools" / "patchservice.py"),
                                         str(folder / "replies.json"), str(folder)],
                                        stdout=subprocess.PIPE, text=True)
        self.url = "http://127.0.0.1:%d/patch" % int(self.process.stdout.readline())
        self.folder = folder

    def bodies(self):
        return [p.read_text() for p in sorted(self.folder.glob("*.body"))]

    def stop(self):
        stop_processes([self.process])


@pytest.fixture
def update_world(agent_root, tmp_path):
    """The Selector at the root, the publisher's key, nginx and a patch
    service naming build N+1; serve(archive) makes its torrent and starts
    them, answering the service."""
    if not Path("/usr/sbin/nginx").exists():
        pytest.skip("nginx is not installed")
    agent_root.install_built("Agent.app")
    keys = tmp_path / "keys"
    publisher = DeploymentKey(keys)
    agent_root.env["TARNWELL_ARCHIVE_KEY_FILE"] = str(publisher.public_file)
    agent_root.env["TARNWELL_ALLOW_PLAIN_HTTP"] = "1"
    running = []

    def serve(archive, build):
        www = archive.parent.parent
        nginx = Nginx(tmp_path / "nginx", f"root {www};")
        running.append(nginx)
        single_file_torrent(archive, nginx.url + "/dl/")
        reply = ('<version><record program="Rpnt" component="Mac">1</record>'
                 f'<record program="Agnt" component="Mac">;{nginx.url}/agent-{build}.torrent;{build};'
                 f'{build - 1};1</record></version>')
        service = PatchService(tmp_path / "service", reply)
        running.append(service)
        agent_root.env["TARNWELL_UPDATE_URL"] = service.url
        return service

    yield serve, publisher, keys
    for process in running:
        process.stop()


def agent_answer(port):
    try:
        return AgentClient(port, timeout=10).introduce()
    except (OSError, AssertionError):
        return None


def test_the_agent_installs_the_next_build_and_the_selector_starts_it(agent_root, start_agent, update_world,
                                                                       tmp_path):
    serve, publisher, _ = update_world
    n = agent_root.build_number
    archive = make_payload(tmp_path / "content", n + 1, bundle=agent_root.version_folder / "Agent.app")
    publisher.sign(archive)
    service = serve(archive, n + 1)

    old = start_agent("--autoclosedelay=600")
    assert AgentClient(old.port).introduce()["version"] == f"1.0.0.{n}"
    # Updated, the Agent ends on its own and hands over to the Selector.
    assert old.wait(240) == 0, old.output()[-4000:]
    assert f'<record program="Agnt" component="Mac" version="{n}" />' in service.bodies()[0]
    assert "Full download patch:" in old.output()
    new_bundle = agent_root.root / f"Agent.{n + 1}" / "Agent.app"
    assert (new_bundle / "Contents" / "MacOS" / "Agent").stat().st_mode & 0o111

    answer = wait_until(lambda: agent_root.read_port() and agent_answer(agent_root.read_port()), 120)
    assert answer, "the new Agent did not answer"
    pid = int(answer["pid"])
    try:
        assert answer["version"] == f"1.0.0.{n + 1}"
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            arguments = f.read().split(b"\0")
        assert arguments[0].endswith(f"Agent.{n + 1}/Agent.app/Contents/MacOS/Agent".encode())
        assert b"--autoclosedelay=600" in arguments
        # The new build asks once more and finds itself up to date.
        settled = wait_until(lambda: (lambda a: a if a and a["state"] == 1004 else None)(
            agent_answer(agent_root.read_port())), 60)
        assert settled and "error" not in settled and "update_applied" not in settled, settled
    finally:
        os.kill(pid, signal.SIGTERM)
        assert wait_until(lambda: not os.path.exists(f"/proc/{pid}"), 60)


@pytest.mark.parametrize("fault", ["another key", "unsigned", "one changed byte"])
def test_a_payload_without_the_publishers_signature_is_refused(agent_root, start_agent, update_world, tmp_path,
                                                               fault):
    serve, publisher, keys = update_world
    n = agent_root.build_number
    archive = make_payload(tmp_path / "content", n + 1)
    if fault == "another key":
        DeploymentKey(keys / "other").sign(archive)
    elif fault == "one changed byte":
        publisher.sign(archive)
        data = bytearray(archive.read_bytes())
        data[len(data) // 3] ^= 0x01
        archive.write_bytes(bytes(data))
    serve(archive, n + 1)

    agent = start_agent("--autoclosedelay=600")
    client = AgentClient(agent.port)
    answer = wait_until(lambda: (lambda a: a if a.get("error") and a["state"] == 1004 else None)(
        client.introduce()), 120)
    assert answer, "the check did not end"
    # Between its hourly checks the Agent reports the failure and runs on.
    assert (answer["error"], answer["state"], answer["version"]) == (2600, 1004, f"1.0.0.{n}")
    assert answer["pid"] == agent.process.pid and agent.process.poll() is None
    assert not (agent_root.root / f"Agent.{n + 1}").exists()
    assert "UpdaterImpl - The patch is not signed with the publisher's key." in agent.output()
    assert not list((agent_root.home / "tmp").rglob("AgentUpdate_*"))
    assert agent.stop() == 0
