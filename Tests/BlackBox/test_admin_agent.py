"""The elevated admin Agent end to end: an unprivileged parent Agent repairs
a root-owned folder in its root through an admin Agent that the Agent
Selector starts with (stand-in) administrator rights."""
import json
import os
import re
import shutil
import signal
import stat

import pytest

from conftest import AgentClient, binary_dir, wait_until
from conftest_admin import NOBODY, admin_setup  # noqa: F401  (fixture)


def mode_of(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def plant(root):
    """A root-owned folder the user cannot enter, and a link out of the root
    to another one that must stay closed."""
    locked = root.root / "locked"
    locked.mkdir()
    (locked / "data.bin").write_text("x")
    outside = root.base / "outside"
    outside.mkdir()
    (root.root / "escape").symlink_to(outside)


def close_planted(root):
    # After give_to_nobody: root owns them again, without rights for others.
    for path in (root.root / "locked", root.root / "locked" / "data.bin", root.base / "outside"):
        os.lchown(path, 0, 0)
    os.chmod(root.root / "locked", 0o600)
    os.chmod(root.base / "outside", 0o600)


def assert_given_to_nobody(folder):
    """A repaired folder is the user's, with its rights and no more."""
    for path in (folder, folder / "data.bin"):
        assert os.lstat(path).st_uid == NOBODY, path
        assert not mode_of(path) & 0o022, (path, oct(mode_of(path)))
    assert mode_of(folder) & 0o700 == 0o700


def test_repair_through_admin_agent(admin_setup):
    root, start = admin_setup
    plant(root)
    root.give_to_nobody()
    close_planted(root)
    agent, runner = start()
    locked = root.root / "locked"
    repaired = f"Agent successfully repaired the folder path or file '{locked}"
    assert wait_until(lambda: repaired in agent.output(), 120), agent.output()[-4000:]
    assert_given_to_nobody(locked)
    # Nothing in the root became writable by others, the Selector least of all.
    for dirpath, dirnames, filenames in os.walk(root.root):
        for name in [dirpath] + [os.path.join(dirpath, n) for n in dirnames + filenames]:
            assert not mode_of(name) & 0o022 or os.path.islink(name), (name, oct(mode_of(name)))
    # The link out of the root was never followed.
    assert mode_of(root.base / "outside") == 0o600
    assert len(runner.requests) == 1
    assert "--switcheradmin" not in runner.requests[0]
    assert any(a.startswith("--adminport=") for a in runner.requests[0])

    client = AgentClient(agent.port)
    client.introduce()
    spawned = client.get_json("/spawned")
    children = list(spawned.get("spawned", spawned).values())
    assert len(children) == 1, spawned
    child = children[0]
    assert child["admin"] is True and child["pid"] > 0
    assert "authorization" not in json.dumps(spawned)

    # The admin Agent obeys only its parent's token.
    admin = AgentClient(int(child["server_url"].rsplit(":", 1)[1]))
    status, body = admin.request("POST", "/admin", {"ping_task": {}})
    assert status == 401, (status, body)
    admin.token = "0" * 32
    status, body = admin.request("POST", "/admin", {"delete_folder": {"folder_path": str(locked)}})
    assert status == 401
    assert locked.exists()

    # The parent's log never shows the admin Agent's token.
    assert "authorization\": \"********\"" in agent.output()
    assert not re.search(r'"authorization":\s*"[0-9A-Fa-f]{32}"', agent.output())


def test_declined_prompt_leaves_folder_closed(admin_setup):
    root, start = admin_setup
    plant(root)
    root.give_to_nobody()
    close_planted(root)
    agent, runner = start(decline=True)
    message = "SwitcherError: User was declined or cancelled elevation prompt."
    assert wait_until(lambda: message in agent.output(), 120), agent.output()[-4000:]
    assert mode_of(root.root / "locked") == 0o600
    assert runner.started == []


def test_test_mode_admin_agent_ends_after_its_first_command(admin_setup):
    root, start = admin_setup
    plant(root)
    root.give_to_nobody()
    close_planted(root)
    agent, runner = start("--testagentadmin")
    assert wait_until(lambda: runner.started, 120), agent.output()[-4000:]
    assert "--testagentadmin" in runner.requests[0]
    admin = runner.started[0]
    assert wait_until(lambda: admin.poll() is not None, 90), "the test admin Agent kept running"
    assert_given_to_nobody(root.root / "locked")



def test_an_elevate_request_of_a_root_agent_answers_from_the_registered_admin_agent(agent_root, start_agent):
    """An Agent running as root (as `make run` under root does) starts the
    Selector, which starts the admin Agent; the answer waits for it."""
    if os.geteuid() != 0:
        pytest.skip("needs root")
    shutil.copytree(binary_dir() / "bundles" / "Agent.app", agent_root.root / "Agent.app", symlinks=True)
    agent = start_agent("--autoclosedelay=600")
    client = AgentClient(agent.port)
    client.introduce()

    def admins():
        spawned = client.get_json("/spawned")
        return [child for child in spawned.get("spawned", spawned).values() if child.get("admin")]
    try:
        status, body = client.request("POST", "/spawned", {"elevate": True})
        assert (status, json.loads(body)) == (200, {}), (body, agent.output()[-3000:])
        assert len(admins()) == 1 and admins()[0]["pid"] > 0
    finally:
        # One that registered after a wrong answer goes too.
        for child in wait_until(admins, 15) or []:
            os.kill(int(child["pid"]), signal.SIGKILL)
