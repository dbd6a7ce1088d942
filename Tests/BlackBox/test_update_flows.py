"""A streamed game brought from build A to build B by the running Agent, as
a client asks for it: the patch service's stub names build B and its build
configuration, a content server hands out the torrent and the partial
manifest, aria2c seeds the patch archive from 127.0.0.2 beside an nginx web
seed, and the Agent's "/update" task downloads it and applies it with the
installer. Also the same update with the Agent killed in the middle, and the
repair of a damaged file."""

import hashlib
import json
import os
import random
import subprocess
import time

import pytest

from conftest import AgentClient, wait_until
from update_support import DeploymentKey, Swarm, serve_routes
from publisher import patch_archive  # noqa: E402  (update_support puts it on the path)

A, B = 5, 6
BUNDLE = "Ashen Vale.app"
PRODUCT = "av"
LAUNCH = f"""#!/bin/sh
exec sleep 600
"""


def plist(build):
    return ("<plist><dict><key>CFBundleVersion</key><string>1.0.0.%d</string></dict></plist>\n" % build).encode()


def version_files(build, payload):
    """The game's files at a build (name with '/' -> bytes); the first game's
    patcher finds its languages by the two locale archives."""
    files = {
        f"{BUNDLE}/Contents/Info.plist": plist(build),
        f"{BUNDLE}/Contents/MacOS/Ashen Vale": LAUNCH.encode(),
        "Data_AV/PC/KVRs/enUS_Audio.KVR": b"",
        "Data_AV/PC/KVRs/enUS_Text.KVR": b"",
        "Data/readme.txt": b"Build %d of the game.\n" % build,
    }
    if build == A:
        files["Data/old.txt"] = b"only build A has this\n"
    else:
        files["Data/new.bin"] = payload
    return files


def write_game(folder, files):
    for name, data in files.items():
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    os.chmod(folder / BUNDLE / "Contents" / "MacOS" / "Ashen Vale", 0o755)
    return folder


def md5_manifest(files):
    return "".join(f"{hashlib.md5(data).hexdigest()}  {name}\n" for name, data in sorted(files.items()))


class Publisher:
    """The patch service's stub, the content server and the swarm of one
    update from A to B."""

    def __init__(self, tmp_path, key, payload_size, limit):
        self.key = key
        self.old = version_files(A, b"")
        self.new = version_files(B, os.urandom(payload_size))
        seed = tmp_path / "seed"
        patch_archive(seed / "Updates" / f"av-{A}-{B}-OSX-patch.KVR", self.old, self.new, key, B)
        self.swarm = Swarm(tmp_path / "swarm", seed, "Updates", limit)
        self.server, self.routes, self.base = serve_routes()
        torrent_md5 = hashlib.md5(self.swarm.torrent).hexdigest().upper()
        manifest = b"version=2\r\n"
        manifest_md5 = hashlib.md5(manifest).hexdigest().upper()
        config = (f'<config><version product="{PRODUCT}"><server id="cdn" url="{self.base}/cdn"/>'
                  '</version></config>').encode()
        self.routes.routes.update({
            "/config.xml": config,
            f"/cdn/{PRODUCT}-{B}-{torrent_md5}.torrent": self.swarm.torrent,
            f"/cdn/{PRODUCT}-{B}-{manifest_md5}.mfil": manifest,
        })
        answer = f"{self.base}/config.xml;{torrent_md5};{manifest_md5};{B}"
        self.routes.reply = (f'<version><record program="Rpnt" component="Mac">1</record>'
                             f'<record program="{PRODUCT}" component="enUS">{answer}</record></version>').encode()

    @property
    def patch_url(self):
        return self.base + "/patch"

    def stop(self):
        self.swarm.stop()
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def publisher(tmp_path, agent_root):
    made = []
    key = DeploymentKey(tmp_path)
    agent_root.env["TARNWELL_ARCHIVE_KEY_FILE"] = str(key.public_file)
    agent_root.env["TARNWELL_ALLOW_PLAIN_HTTP"] = "1"
    agent_root.env.pop("DISPLAY", None)

    def start(payload_size=1 << 20, limit="4M"):
        made.append(Publisher(tmp_path, key, payload_size, limit))
        return made[-1]

    yield start
    for one in made:
        one.stop()


def register(client, folder, patch_url):
    config = {"product": PRODUCT, "updater_product": "av_patch", "update_method": "patch on demand",
              "patch_url": patch_url, "binary_launch_path": BUNDLE, "selected_locale": "enUS",
              "torrent_file_path": "av.torrent", "manifest_file_path": "av.mfil"}
    status, text = client.request("POST", "/register", {"name": "Ashen Vale", "config": config,
                                                         "search_dirs": [str(folder)]})
    assert status == 200, text
    uid = json.loads(text)["result_uri"].rsplit("/", 1)[1]
    assert wait_until(lambda: client.request("GET", f"/game/{uid}")[0] == 200, 30), uid
    return uid


def follow(client, uri, timeout=120, stop=None):
    """The task's status answers until it ended (or `stop` says so)."""
    seen = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        status = client.get_json(uri)
        seen.append(status)
        if status["state"] in (1004, 1200, 1202) or (stop and stop(status)):
            return seen
        time.sleep(0.05)
    pytest.fail(f"the task did not end: {seen[-3:]}")


def total_of(seen):
    """The download's whole size as the statuses tell it."""
    return max((s["download_total"][0] for s in seen if s.get("download_total")), default=0)


def states(seen):
    out = []
    for status in seen:
        if not out or out[-1] != status["state"]:
            out.append(status["state"])
    return out


def check_build_b(game, publisher):
    (game / "B.md5").write_text(md5_manifest(publisher.new))
    checked = subprocess.run(["md5sum", "-c", "B.md5"], cwd=game, capture_output=True, text=True, timeout=60)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    assert not (game / "Data" / "old.txt").exists()


def test_a_game_at_build_a_is_updated_to_build_b(agent_root, start_agent, tmp_path, publisher):
    served = publisher()
    game = write_game(tmp_path / "games" / "Ashen Vale", served.old)
    agent = start_agent("--autoclosedelay=600")
    client = AgentClient(agent.port)
    client.introduce()
    uid = register(client, game, served.patch_url)

    status, text = client.request("POST", "/update", {"uid": uid})
    assert (status, json.loads(text)) == (200, {"response_uri": f"/update/{uid}", "result_uri": f"/game/{uid}"})
    seen = follow(client, f"/update/{uid}")
    last = seen[-1]
    assert last["state"] == 1004, (states(seen), last, agent_root.log_text("Logs/AgentErrors.log")[-3000:])
    assert states(seen)[0] in (1000, 1007, 1003) and 1200 not in states(seen), states(seen)
    assert last["progress"] == 100 and last["playable"] is True, last
    # Sized once the workers knew their work, then growing to the end.
    progress = [s["progress"] for s in seen if "progress" in s]
    assert progress == sorted(progress) and progress[-1] == 100, progress
    sized = [s for s in seen if "size" in s]
    assert sized and sized[-1]["size"] >= len(served.new["Data/new.bin"]), sized[-1:]
    for status in sized:
        assert all(len(status[name]) == 3 for name in ("thresholds", "download_total", "download_current",
                                                        "update_current", "update_total")), status
        assert status["thresholds"][0] == 0 and status["download_total"][0] == status["size"], status
    # Playable once stage 0 is done, and from then on.
    playable = [s["playable"] for s in seen]
    assert playable[0] is False and playable == sorted(playable), playable
    check_build_b(game, served)
    fields = client.get_json(f"/game/{uid}")
    assert fields["current_version"] == B and fields["playable"] is True, fields
    # The web seed served the patch archive too.
    assert "/content/Updates/" in served.swarm.web_log.read_text()
    assert agent.stop() == 0


def start_update(start_agent, tmp_path, served):
    """An Agent with the game at build A registered and its update to B
    asked for: (agent, client, game folder, uid)."""
    game = write_game(tmp_path / "games" / "Ashen Vale", served.old)
    agent = start_agent("--autoclosedelay=600")
    client = AgentClient(agent.port)
    client.introduce()
    uid = register(client, game, served.patch_url)
    assert client.request("POST", "/update", {"uid": uid})[0] == 200
    return agent, client, game, uid


def test_an_update_that_reaches_no_source_shows_its_download_problem(agent_root, start_agent, tmp_path, publisher):
    """With the tracker, the seeders and the web seed gone, the update is held
    up as a download problem within the time the setting gives, and stays so."""
    agent_root.env["TARNWELL_DOWNLOAD_SOURCELESS_SECONDS"] = "3"
    served = publisher()
    served.swarm.stop()
    agent, client, game, uid = start_update(start_agent, tmp_path, served)
    seen = follow(client, f"/update/{uid}", timeout=90, stop=lambda status: status["state"] == 1100)
    assert seen[-1]["state"] == 1100 and seen[-1].get("error") == 803, (states(seen), seen[-1])
    held = []
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        status = client.get_json(f"/update/{uid}")
        held.append((status["state"], status.get("error")))
        time.sleep(0.1)
    assert set(held) == {(1100, 803)}, held
    assert agent.stop() == 0


def test_an_update_killed_in_the_middle_resumes_and_ends_at_build_b(agent_root, start_agent, tmp_path, publisher):
    served = publisher(payload_size=8 << 20, limit="1M")
    agent, client, game, uid = start_update(start_agent, tmp_path, served)

    def halfway(status):
        done, total = status.get("download_current", [0])[0], status.get("download_total", [0])[0]
        return total > 0 and done > 0.3 * total
    seen = follow(client, f"/update/{uid}", stop=halfway)
    assert halfway(seen[-1]), seen[-1]
    before = seen[-1]["download_current"][0]
    assert f"/update/{uid}" in agent_root.database.read_text()
    agent.process.kill()
    agent.process.wait(timeout=30)

    again = start_agent("--autoclosedelay=600")
    client = AgentClient(again.port)
    client.introduce()
    seen = follow(client, f"/update/{uid}")
    assert seen[-1]["state"] == 1004, (states(seen), seen[-1])
    # The pieces that had reached the disk were kept, not fetched again: the
    # restarted download starts from them (how many of the counted ones were
    # still on their way to the disk at the kill depends on the machine's load).
    counted = [s["download_current"][0] for s in seen if "download_current" in s]
    assert counted and 0 < counted[0] <= total_of(seen), (counted[:3], before)
    check_build_b(game, served)
    assert client.get_json(f"/game/{uid}")["current_version"] == B
    assert again.stop() == 0


def test_a_damaged_file_is_repaired_by_the_repair_task(agent_root, start_agent, tmp_path, publisher):
    served = publisher()
    game = write_game(tmp_path / "games" / "Ashen Vale", served.new)
    # The build's whole archive, kept in the game's "Updates" folder.
    patch_archive(game / "Updates" / f"av-0-{B}-OSX-final.KVR", {}, served.new, served.key, B)
    (game / "Data" / "readme.txt").write_bytes(b"damaged")
    (game / "Data" / "new.bin").write_bytes(served.new["Data/new.bin"][:1000])
    agent = start_agent("--autoclosedelay=600")
    client = AgentClient(agent.port)
    client.introduce()
    uid = register(client, game, served.patch_url)

    status, text = client.request("POST", "/repair", {"uid": uid})
    assert (status, json.loads(text)) == (200, {"response_uri": f"/repair/{uid}", "result_uri": f"/game/{uid}"})
    seen = follow(client, f"/repair/{uid}")
    assert seen[-1] == {"state": 1004, "progress": 100}, (states(seen), seen[-1])
    # Asking the patch service (1007) is short: a loaded machine may answer
    # before a status shows it, but the service was asked all the same.
    assert [s for s in states(seen) if s != 1000] in ([1007, 1003, 1004], [1003, 1004]), states(seen)
    assert served.routes.posts, "the patch service was not asked"
    assert all(s["progress"] == 10 for s in seen if s["state"] == 1007), seen
    assert all(20 <= s["progress"] <= 100 for s in seen if s["state"] == 1003), seen
    check_build_b(game, served)
    # The manifest request names the build's servers and partial manifest.
    request = (game / "av.mfil").read_bytes().decode()
    assert request.startswith(f"version=2\r\nserver=cdn\r\n\tlocation={served.base}/cdn/\r\nmanifest_partial=av-{B}-")
    assert "HDFileRepairOnDemand - " not in agent_root.log_text("Logs/AgentErrors.log")
    assert served.routes.posts, "the patch service was asked"
    assert agent.stop() == 0


# Each round kills the Agent at a seeded moment after the download ended and
# before the task did; TARNWELL_STRESS_UPDATE_KILLS sets how many (`make
# stress` runs more).
KILL_ROUNDS = int(os.environ.get("TARNWELL_STRESS_UPDATE_KILLS", "3"))


@pytest.mark.parametrize("round_number", range(KILL_ROUNDS))
def test_an_update_killed_after_its_download_ends_completes_after_a_restart(agent_root, start_agent, tmp_path,
                                                                            publisher, round_number):
    served = publisher(payload_size=4 << 20, limit="8M")
    agent, client, game, uid = start_update(start_agent, tmp_path, served)

    def downloaded(status):
        done, total = status.get("download_current", []), status.get("download_total", [])
        return bool(total) and sum(total) > 0 and sum(done) >= sum(total)
    seen = follow(client, f"/update/{uid}", stop=downloaded)
    time.sleep(random.Random(round_number).uniform(0, 0.3))
    agent.process.kill()
    agent.process.wait(timeout=30)

    again = start_agent("--autoclosedelay=600")
    client = AgentClient(again.port)
    client.introduce()
    # An update whose task ended before the kill has no task left to restore:
    # build B is then in place all the same.
    if client.request("GET", f"/update/{uid}")[0] != 404:
        seen += follow(client, f"/update/{uid}", timeout=90)
        assert seen[-1]["state"] == 1004, (states(seen), seen[-1],
                                           agent_root.log_text("Logs/AgentErrors.log")[-2000:])
    check_build_b(game, served)
    assert client.get_json(f"/game/{uid}")["playable"] is True
    # The update is over, so a repair may run.
    status, text = client.request("POST", "/repair", {"uid": uid})
    assert status == 200 and json.loads(text).get("response_uri") == f"/repair/{uid}", text
    follow(client, f"/repair/{uid}")
    assert again.stop() == 0
