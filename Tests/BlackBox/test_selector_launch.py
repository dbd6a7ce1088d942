"""The Agent Selector run from a temporary Agent root folder that holds
stand-in Agent bundles: which one it starts, with which arguments, what it
prunes and which status it exits with."""
import os
import shutil
import stat
import subprocess
import tempfile
import time

import pytest

BUILD = os.environ.get("TARNWELL_BINARY_DIR", "")
SELECTOR = os.path.join(BUILD, "bundles", "Agent.app")
NOBODY = 65534
DAY = 24 * 60 * 60

PLIST = """<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleExecutable</key><string>agent</string>
<key>CFBundleIdentifier</key><string>com.tarnwell.agent</string>
</dict></plist>
"""

# The stand-in Agent writes its arguments, one a line, to "<folder>.args"
# beside the root folder's Logs, so the test sees what reached it.
STANDIN = """#!/bin/sh
out="$(dirname "$0")/../../../../started-$(basename "$(cd "$(dirname "$0")/../../.." && pwd)").args"
: > "$out.tmp"
for a in "$@"; do printf '%s\\n' "$a" >> "$out.tmp"; done
mv "$out.tmp" "$out"
"""

pytestmark = pytest.mark.skipif(not os.path.isdir(SELECTOR), reason="Agent Selector bundle not built")


def add_version(root, folder, age_days=0, executable=True, bundle="Agent.app"):
    macos = os.path.join(root, folder, bundle, "Contents", "MacOS")
    os.makedirs(macos)
    with open(os.path.join(root, folder, bundle, "Contents", "Info.plist"), "w") as f:
        f.write(PLIST)
    exe = os.path.join(macos, "agent")
    with open(exe, "w") as f:
        f.write(STANDIN)
    os.chmod(exe, 0o755 if executable else 0o644)
    if age_days:
        when = time.time() - age_days * DAY
        os.utime(os.path.join(root, folder, bundle), (when, when))


@pytest.fixture
def root():
    # Not below pytest's private tmp: an unprivileged run must reach it.
    path = tempfile.mkdtemp(prefix="tarnwell-selector-", dir="/tmp")
    os.chmod(path, 0o755)
    shutil.copytree(SELECTOR, os.path.join(path, "Agent.app"), symlinks=True)
    yield path
    shutil.rmtree(path, ignore_errors=True)


def env_for(root, **extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARNWELL_")}
    env.update(HOME=root, XDG_DATA_HOME=os.path.join(root, "data"), XDG_CONFIG_HOME=os.path.join(root, "config"),
               TARNWELL_TMP_DIR=os.path.join(root, "tmp"))
    env.pop("XDG_RUNTIME_DIR", None)
    env.update(extra)
    return env


def run(root, *args, unprivileged=False, **extra):
    cmd = [os.path.join(root, "Agent.app", "Contents", "MacOS", "Agent"), *args]
    if unprivileged and os.geteuid() == 0:
        if not shutil.which("setpriv"):
            pytest.skip("setpriv is needed to run the Selector unprivileged")
        for dirpath, dirnames, filenames in os.walk(root):
            for name in [dirpath] + [os.path.join(dirpath, n) for n in dirnames + filenames]:
                os.lchown(name, NOBODY, NOBODY)
        cmd = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *cmd]
    return subprocess.run(cmd, env=env_for(root, **extra), timeout=120).returncode


def started(root, folder, timeout=60.0):
    """Arguments the stand-in in `folder` received, or None when it never ran."""
    path = os.path.join(root, f"started-{folder}.args")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path) as f:
                return f.read().splitlines()
        time.sleep(0.02)
    return None


def started_any(root):
    return sorted(n for n in os.listdir(root) if n.startswith("started-"))


@pytest.fixture
def three(root):
    for folder in ("Agent.12", "Agent.beta.13", "Agent.ptr.14"):
        add_version(root, folder)
    return root


@pytest.mark.parametrize("options,chosen", [
    ([], "Agent.12"),
    (["--switcherretail"], "Agent.12"),
    (["--switcherbeta"], "Agent.beta.13"),
    (["--switcherptr"], "Agent.ptr.14"),
    (["--switcherretail", "--switcherbeta"], "Agent.beta.13"),
    (["--switcherbeta", "--switcherretail", "--switcherptr", "--switcherbeta"], "Agent.ptr.14"),
])
def test_starts_newest_of_asked_channels(three, options, chosen):
    assert run(three, "--locale=enUS", *options) == 0
    assert started(three, chosen) == ["--locale=enUS"]
    assert started_any(three) == [f"started-{chosen}.args"]


def test_bundle_named_rallypoint_defaults_to_beta(root):
    os.rename(os.path.join(root, "Agent.app"), os.path.join(root, "RALLYPOINT.app"))
    add_version(root, "RALLYPOINT.5", bundle="RALLYPOINT.app")
    add_version(root, "RALLYPOINT.beta.4", bundle="RALLYPOINT.app")
    exe = os.path.join(root, "RALLYPOINT.app", "Contents", "MacOS", "Agent")
    assert subprocess.run([exe], env=env_for(root), timeout=120).returncode == 0
    assert started(root, "RALLYPOINT.beta.4") == []


def test_passes_kept_arguments_in_order_and_logs_every_argument(three):
    assert run(three, "--locale=deDE", "--switcherptr", "--adminport=1120", "two\nlines") == 0
    # Line feeds inside an argument split it into separate arguments.
    assert started(three, "Agent.ptr.14") == ["--locale=deDE", "--adminport=1120", "two", "lines"]
    with open(os.path.join(three, "Logs", "Switcher.log")) as f:
        log = f.read()
    for index, text in ((1, "--locale=deDE"), (2, "--switcherptr"), (3, "--adminport=1120")):
        assert f"switcher argument[{index}]: '{text}'" in log


def test_none_found_gives_status_1_and_starts_nothing(root):
    add_version(root, "Agent.beta.7", age_days=30)
    add_version(root, "Agent.beta.6", age_days=30)
    add_version(root, "Agent.beta.5", age_days=30)
    assert run(root) == 1
    assert started(root, "Agent.beta.7", timeout=0.5) is None
    # Nothing is pruned when nothing was found, and never another channel.
    assert run(root, "--switcherretail") == 1
    assert all(os.path.isdir(os.path.join(root, f)) for f in ("Agent.beta.7", "Agent.beta.6", "Agent.beta.5"))


def test_prunes_old_versions_but_keeps_two_newest(root):
    add_version(root, "Agent.7")
    add_version(root, "Agent.6", age_days=30)
    add_version(root, "Agent.5", age_days=15)
    add_version(root, "Agent.4", age_days=30)
    add_version(root, "Agent.3", age_days=2)
    add_version(root, "Agent.beta.2", age_days=60)
    assert run(root) == 0
    assert started(root, "Agent.7") == []
    remaining = sorted(n for n in os.listdir(root) if n.startswith("Agent."))
    assert remaining == ["Agent.3", "Agent.6", "Agent.7", "Agent.app", "Agent.beta.2"]


def test_failed_launch_still_prunes(root):
    add_version(root, "Agent.9", executable=False)
    add_version(root, "Agent.8")
    add_version(root, "Agent.7", age_days=30)
    # Unprivileged, so the plain launch path is the one that fails.
    assert run(root, unprivileged=True) == 3
    assert not os.path.exists(os.path.join(root, "Agent.7"))
    assert started_any(root) == []


def test_bundle_without_executable_gives_status_1(root):
    add_version(root, "Agent.9")
    os.remove(os.path.join(root, "Agent.9", "Agent.app", "Contents", "MacOS", "agent"))
    assert run(root) == 1


DECLINING_TOOL = "#!/bin/sh\nexit 126\n"
# Authorises at once: runs the helper as the caller.
GRANTING_TOOL = '#!/bin/sh\nexec "$@"\n'


def write_tool(root, text):
    path = os.path.join(root, "elevate-tool")
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)
    return path


def test_elevation_declined_gives_status_5(three):
    tool = write_tool(three, DECLINING_TOOL)
    assert run(three, "--switcheradmin", "--adminport=1120", unprivileged=True, TARNWELL_ELEVATE_TOOL=tool) == 5
    assert started_any(three) == []


def test_elevation_granted_starts_agent_with_kept_arguments(three):
    tool = write_tool(three, GRANTING_TOOL)
    assert run(three, "--switcheradmin", "--switcherbeta", "--adminport=1120", "--testagentadmin",
               unprivileged=True, TARNWELL_ELEVATE_TOOL=tool) == 0
    assert started(three, "Agent.beta.13") == ["--adminport=1120", "--testagentadmin"]


def test_too_many_arguments_for_an_elevated_launch_gives_status_2(three):
    tool = write_tool(three, GRANTING_TOOL)
    args = [f"--a{i}" for i in range(50)]
    assert run(three, "--switcheradmin", *args, unprivileged=True, TARNWELL_ELEVATE_TOOL=tool) == 2
    assert started_any(three) == []
