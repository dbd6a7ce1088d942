"""The permission repair at start-up never opens the Agent's bundles to
other users: a read-only Selector bundle stays as it is, and no plain file
is taken for one that needs repairing."""
import os
import stat

from conftest import AgentClient


def modes_below(folder):
    found = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in [dirpath] + [os.path.join(dirpath, n) for n in dirnames + filenames]:
            found[os.path.relpath(name, folder)] = stat.S_IMODE(os.lstat(name).st_mode)
    return found


def test_a_read_only_selector_bundle_is_left_alone(agent_root, start_agent):
    selector = agent_root.install_built("Agent.app")
    assert any(path.name == "tarnwell-elevate" for path in selector.rglob("*"))
    os.chmod(selector / "Contents", 0o555)
    before = modes_below(selector)
    agent = start_agent("--autoclosedelay=600")
    AgentClient(agent.port).introduce()
    assert agent.stop() == 0
    after = modes_below(selector)
    assert after == before
    assert not [name for name, mode in after.items() if mode & 0o022]
    assert "Info.plist" not in agent.output()
