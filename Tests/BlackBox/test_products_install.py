"""Installing a game through the Agent as a client does: the install form
and its error codes, hostile folders and fetches, the installation task from
a source folder and from a torrent seeded on 127.0.0.1, the bound game and
its ".agent.db", and the operation roots' answers."""

import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import AgentClient, free_port, stop_processes, torrent_info_hash, wait_until
from test_products_games import SCRIPT, make_game
from update_support import bencode, serve_routes

KVRREF = Path(__file__).resolve().parents[2] / "Tests" / "Tools" / "kvrref"

UID = "tav"
TABLES = {
    "ProductDefs.xml": ("product_defs", {"ProductCode": "av"}),
    "Localization.xml": ("localization", {"InstallSuccessful": "Installation complete."}),
    "ProductData.xml": ("product_data", {"ProductName": "Test Game", "LogFileName": "Install Log"}),
}
# The list makes a folder in the game folder, so a run shows in the folder.
FILE_LIST = ('<multipass_install><pass><target location="user"><log message="hello"/>'
             '<create_folder path="Saves"/></target></pass></multipass_install>')


def installer_data(folder):
    folder.mkdir(parents=True)
    (folder / "Installer").write_text("")
    for name, (element, rows) in TABLES.items():
        (folder / name).write_text(f"<{element}>" + "".join(f"{k} {v}\n" for k, v in rows.items()) + f"</{element}>")
    (folder / "InstallerFileList.xml").write_text(FILE_LIST)
    return folder


def bundle_source(folder):
    """Puts the game's launch bundle into a source archive "Game.kvr" of the
    data folder and makes the file list install it from there, beside the
    "Saves" folder; answers the data folder."""
    built = make_game(folder.parent / "bundle")
    specs, repacks = [], []
    for path in sorted(p for p in built.rglob("*") if p.is_file()):
        name = "\\".join(path.relative_to(built).parts)
        specs.append(f"{path}={name}")
        repacks.append(f'<repack input0="{name}" size="{path.stat().st_size}"/>')
    subprocess.run([sys.executable, str(KVRREF), "create", str(folder / "Game.kvr"), *specs], check=True,
                   stdout=subprocess.DEVNULL, timeout=60)
    shutil.rmtree(built)
    (folder / "InstallerFileList.xml").write_text(
        '<multipass_install><pass><target location="user"><log message="hello"/><create_folder path="Saves"/>'
        '<archive origin="installer" path="Game.kvr"><repack_into type="file" conflict="replace">'
        + "".join(repacks) + "</repack_into></archive></target></pass></multipass_install>")
    return folder


def config(game_dir, **extra):
    base = {"product": "av", "game_dir": str(game_dir), "eula": True, "language": ["enUS"],
            "form": {"language": {"list": ["enUS", "deDE"]}}, "finalized": True,
            "binary_launch_path": "Game.app", "install_progress_percent": 50,
            "tome_download_progress_percent": 40}
    base.update(extra)
    return base


def post(client, path, body):
    status, text = client.request("POST", path, body)
    return status, json.loads(text) if text else None


def install_from_torrent(serve, start_agent, tmp_path, torrent, game=None):
    """Starts an Agent and installs into games/Tav (or game, made already) from
    a served torrent: (agent, client, game folder, POST /install answer)."""
    base = serve({"/tav/source.torrent": torrent})
    agent = start_agent("--autoclosedelay=600")
    client = AgentClient(agent.port)
    client.introduce()
    if game is None:
        game = tmp_path / "games" / "Tav"
        game.parent.mkdir()
    answer = post(client, "/install", {"uid": UID, "config": config(game, tome_torrent=base + "/tav/source.torrent")})
    return agent, client, game, answer


@pytest.fixture
def serve():
    servers = []

    def start(routes):
        """Base URL of a server answering GET with routes: path -> body bytes."""
        server, handler, base = serve_routes()
        handler.routes.update(routes)
        servers.append(server)
        return base

    yield start
    for server in servers:
        server.shutdown()
        server.server_close()


def follow(client, uri, timeout=90, samples=None):
    """The states a task passed through until it left the running ones;
    `samples` collects each answer's (state, progress)."""
    seen, progress = [], []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        status = client.get_json(uri)
        if not seen or seen[-1] != status["state"]:
            seen.append(status["state"])
        progress.append(status["progress"])
        if samples is not None:
            samples.append((status["state"], status["progress"]))
        if status["state"] not in (1000, 1001, 1002, 1100):
            return seen, progress, status
        time.sleep(0.05)
    pytest.fail(f"the task did not end: {seen}")


def test_the_form_pages_and_their_errors(running_agent, tmp_path, agent_root):
    _, client = running_agent
    assert post(client, "/install", {"config": {}}) == (400, {"error": 2312})
    assert post(client, "/install", {"uid": 5, "config": {}}) == (400, {"error": 2312})
    assert post(client, "/install", {"uid": UID}) == (200, {"error": 2311})
    assert post(client, "/install", {"uid": UID, "config": []}) == (200, {"error": 2311})

    status, answer = post(client, "/install", {"uid": UID, "config": {}})
    assert status == 201
    assert answer == {"response_uri": "/install/tav", "form": {
        "eula": {"eula": False, "error": 701}, "tome_path": {"error": 702},
        "game_dir": {"error": 703, "replace_install": False}, "language": {"error": 704}, "finalized": False}}
    assert client.get_json("/install/tav")["state"] == 1000
    # Uids that differ in case reach the same task; a rejected page type
    # answers nothing and folds nothing.
    status, answer = post(client, "/install", {"uid": "TAV", "config": {"form": {"language": {"list": "enUS"}}}})
    assert (status, answer) == (201, {})

    missing = tmp_path / "nowhere"
    status, answer = post(client, "/install/tav", {
        "tome_dir": str(missing), "game_dir": str(tmp_path / "games" / "Tav"),
        "form": {"game_dir": {"required_space": 1e18}},
        "system_requirements": {"required_ram": 1 << 40, "required_cpu_speed": [1 << 30] * 64}})
    assert status == 201
    form = answer["form"]
    assert form["tome_path"] == {"tome_dir": str(missing), "error": 807}
    assert form["game_dir"]["error"] == 801
    assert answer["user_hardware"]["error"] == 2513
    assert answer["user_hardware"]["ram"] > 0
    assert answer["system_requirements"]["required_ram"] == 1 << 40
    # The memory line prints the 64-bit figures as they are.
    log = agent_root.log_text("Logs/AgentErrors.log")
    assert f"memory ({int(answer['user_hardware']['ram'])} vs. {1 << 40})" in log


@pytest.mark.parametrize("folder,code", [
    ("/", 804), ("/etc", 804), ("HOME", 804), ("/System/Games", 804), ("games/Tav", 800),
    ("HOME/Games/../..", 804), ("HOME/Games/a;b", 800)])
def test_hostile_game_folders(running_agent, agent_root, folder, code):
    _, client = running_agent
    folder = folder.replace("HOME", str(agent_root.home))
    status, answer = post(client, "/install", {"uid": UID, "config": {"game_dir": folder}})
    assert (status, answer["form"]["game_dir"]["error"]) == (201, code)


def test_configurations_from_a_url(running_agent, serve, tmp_path):
    _, client = running_agent
    base = serve({"/blob": json.dumps({"config": {"game_dir": str(tmp_path / "g")}}).encode(),
                  "/text": b"not json", "/noconfig": b'{"other": 1}', "/huge": b" " * (100 << 20)})
    status, answer = post(client, "/install", {"uid": UID, "blob_url": base + "/blob"})
    assert status == 201 and answer["form"]["game_dir"]["game_dir"] == str(tmp_path / "g")
    for path, code in (("/missing", 2211), ("/huge", 2211), ("/text", 2311), ("/noconfig", 2311)):
        assert post(client, "/install", {"uid": "other", "blob_url": base + path}) == (200, {"error": code}), path
    assert post(client, "/install", {"uid": "other", "blob_url": "file:///etc/passwd"}) == (200, {"error": 2211})


def test_the_operation_roots_answer_their_errors(running_agent):
    _, client = running_agent
    for root in ("/update", "/backfill", "/repair"):
        assert post(client, root, {"UID": UID}) == (400, {"error": 2312}), root
        assert post(client, root, {"uid": UID}) == (200, {"error": 2421}), root
    status, body = client.request("DELETE", "/install")
    assert status == 405
    assert client.get_json("/agent/download") == {}
    assert post(client, "/install", {"uid": UID, "install_dir": "/tmp/a<b"}) == (
        200, {"error": 800, "install_dir": "/tmp/a<b"})
    for folder, code in (("/", 804), ("games/Tav", 800)):
        assert post(client, "/install", {"uid": UID, "install_dir": folder}) == (
            200, {"error": code, "install_dir": folder}), folder
    assert post(client, "/install", {"uid": UID, "install_dir": "/nonexistent/x"}) == (200, {"error": 2424})


BAD_UIDS = ["a/b", "../agent", "..", ".", "%00", "a\\b", "a\u0000b", "a b", "x" * 5000]


def test_every_root_refuses_a_uid_that_is_no_single_name(running_agent):
    _, client = running_agent
    bodies = {"/install": {"config": {}}, "/update": {}, "/backfill": {}, "/repair": {}, "/version": {},
              "/gamesession": {}, "/register": {"instructions_url": "http://127.0.0.1:9/i"}}
    for root, extra in bodies.items():
        for uid in BAD_UIDS:
            assert post(client, root, dict(extra, uid=uid)) == (400, {"error": 2311}), (root, uid[:20])
    # A name that makes such a uid is refused alike.
    assert post(client, "/register", {"name": "a/b", "instructions_url": "http://127.0.0.1:9/i"}) == (
        400, {"error": 2311})
    assert client.get_json("/install") == {} and client.get_json("/register") == {}
    longest = "u" * 255
    status, answer = post(client, "/install", {"uid": longest, "config": {}})
    assert status == 201 and answer["response_uri"] == "/install/" + longest
    assert client.get_json("/install/" + longest)["state"] == 1000


def test_install_from_a_folder_then_play_and_use_the_roots(agent_root, start_agent, tmp_path):
    agent_root.env.pop("DISPLAY", None)
    agent = start_agent("--autoclosedelay=600")
    client = AgentClient(agent.port)
    client.introduce()
    data = installer_data(tmp_path / "source")
    game = make_game(tmp_path / "games" / "Tav")
    body = config(game, tome_dir=str(data), uninstall_path="/bin/false", config_url="http://127.0.0.2:9/x")
    status, answer = post(client, "/install", {"uid": UID, "config": body})
    assert (status, answer) == (200, {"response_uri": "/install/tav", "result_uri": "/game/tav"})
    seen, progress, last = follow(client, "/install/tav")
    # No first update is due for its update method: the installation ends it.
    assert seen[-1] == 1004 and 1200 not in seen, (seen, last)
    assert last["progress"] == pytest.approx(100, abs=0.01)
    assert progress == sorted(progress)
    assert (game / "Saves").is_dir()
    fields = client.get_json("/game/tav")
    assert fields["install_dir"] == str(game)
    saved = json.loads((game / ".agent.db").read_text())
    assert "tav" in json.dumps(saved)
    # The client's configuration set neither the uninstaller nor the
    # configuration address.
    assert "/bin/false" not in json.dumps(saved) and "127.0.0.2" not in json.dumps(saved)
    assert post(client, "/install", {"uid": UID, "config": body}) == (
        200, {"error": 2410, "conflict_uri": "/game/tav"})

    status, answer = post(client, "/gamesession", {"uid": UID})
    assert (status, answer) == (200, {"response_uri": "/gamesession/tav"})
    assert wait_until(lambda: (game / "args.txt").exists(), 15)
    client.request("DELETE", "/gamesession/tav")

    # No updater is known for this game's update method: an error, no task.
    assert post(client, "/update", {"uid": UID}) == (200, {"error": 500})
    # The repair asks the patch service first; none answers here.
    assert post(client, "/repair", {"uid": UID}) == (200, {"response_uri": "/repair/tav", "result_uri": "/game/tav"})
    repaired = wait_until(lambda: (lambda s: s if s.get("state") == 1200 else None)(client.get_json("/repair/tav")), 30)
    assert repaired and repaired["error"] == 2220, repaired
    # A repair runs alone; once it ended the background download starts.
    started = {"response_uri": "/backfill/tav", "result_uri": "/game/tav"}
    assert wait_until(lambda: post(client, "/backfill", {"uid": UID}) == (200, started), 30)
    assert post(client, "/backfill/tav", {"paused": 1, "stop_at_bin": 2}) == (400, {"error": 2311, "paused": 1})

    # The game moves to a copy of its folder, which its ".agent.db" names.
    moved = tmp_path / "games" / "Moved"
    shutil.copytree(game, moved, symlinks=True)
    assert wait_until(lambda: post(client, "/install", {"uid": UID, "install_dir": str(game)}) == (200, {}), 15)
    assert wait_until(lambda: post(client, "/install", {"uid": UID, "install_dir": str(moved)}) == (200, {}), 15)
    assert client.get_json("/game/tav")["install_dir"] == str(moved)
    empty = tmp_path / "games" / "Empty"
    empty.mkdir()
    assert post(client, "/install", {"uid": UID, "install_dir": str(empty)}) == (
        200, {"file": str(empty / ".agent.db"), "error": 2424})
    assert client.request("GET", "/game/tav")[0] == 404
    # A folder with the game's ".agent.db" is adopted as the game.
    assert post(client, "/install", {"uid": UID, "install_dir": str(moved)}) == (200, {})
    assert client.get_json("/game/tav")["install_dir"] == str(moved)
    assert agent.stop() == 0


def test_a_preinstalled_game_is_bound_without_an_installer(running_agent, tmp_path):
    _, client = running_agent
    game = make_game(tmp_path / "games" / "Tav")
    body = {"preinstalled": True, "game_dir": str(game), "product": "av", "binary_launch_path": "Game.app"}
    assert post(client, "/install", {"uid": UID, "config": body}) == (
        200, {"response_uri": "/install/tav", "result_uri": "/game/tav"})
    seen, _, last = follow(client, "/install/tav")
    assert seen[-1] == 1004, (seen, last)
    assert client.get_json("/game/tav")["install_dir"] == str(game)
    assert (game / ".agent.db").exists() and not (game / "Saves").exists()


def test_a_failed_installation_leaves_no_folder(running_agent, tmp_path):
    _, client = running_agent
    data = installer_data(tmp_path / "source")
    (data / "InstallerFileList.xml").write_text(
        '<multipass_install><pass><target location="user"><create_folder path="Saves"/>'
        '<flunk message="no"/></target></pass></multipass_install>')
    game = tmp_path / "games" / "Tav"
    game.parent.mkdir()
    status, _ = post(client, "/install", {"uid": UID, "config": config(game, tome_dir=str(data))})
    assert status == 200
    seen, _, last = follow(client, "/install/tav")
    assert last["state"] == 1200 and last["error"], last
    # The task tells its failure, then takes away the folder it made.
    assert wait_until(lambda: not game.exists(), 10), sorted(p.name for p in game.rglob("*"))
    assert client.request("GET", "/game/tav")[0] == 404


class Seeder:
    """opentracker on 127.0.0.1 and aria2c seeding from 127.0.0.2."""

    def __init__(self, root, content, upload_limit=None):
        self.root = root
        self.port = free_port()
        self.torrent = root / "source.torrent"
        subprocess.run(["mktorrent", "-a", f"http://127.0.0.1:{self.port}/announce", "-l", "15",
                        "-o", str(self.torrent), str(content)], check=True, capture_output=True, timeout=60)
        self.processes = []
        tracker = root / "tracker"
        tracker.mkdir()
        (tracker / "whitelist").write_text(torrent_info_hash(self.torrent.read_bytes()) + "\n")
        os.chmod(tracker / "whitelist", 0o644)
        os.chmod(root, 0o755)  # the tracker drops to "nobody"
        self.processes.append(subprocess.Popen(
            ["opentracker", "-i", "127.0.0.1", "-p", str(self.port), "-P", str(self.port), "-d", str(tracker),
             "-w", "whitelist"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self.processes.append(subprocess.Popen(
            ["aria2c", "--interface=127.0.0.2", f"--listen-port={free_port()}", "--enable-dht=false",
             "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false", "--seed-ratio=0.0",
             "--check-integrity=true", f"--dir={content.parent}", "--quiet=true", str(self.torrent)]
            + ([f"--max-upload-limit={upload_limit}"] if upload_limit else []),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def stop(self):
        stop_processes(self.processes)


@pytest.fixture
def seeder(tmp_path):
    made = []

    def start(content, upload_limit=None):
        folder = tmp_path / f"swarm{len(made)}"
        folder.mkdir()
        made.append(Seeder(folder, content, upload_limit))
        return made[-1]

    yield start
    for seeding in made:
        seeding.stop()


def immutable(path, on):
    return subprocess.run(["chattr", "+i" if on else "-i", str(path)], capture_output=True).returncode == 0


@pytest.mark.parametrize("stuck", [False, True])
def test_install_from_a_torrent(agent_root, start_agent, tmp_path, serve, seeder, stuck):
    if stuck:
        # The download's folder holds a file nobody may delete: the game is
        # installed and bound all the same.
        folder = agent_root.home / "tmp" / "Tarnwell" / ("TomeTorrent_" + UID.encode().hex())
        folder.mkdir(parents=True, mode=0o700)
        os.chmod(folder.parent, 0o700)
        (folder / "stuck").write_text("x")
        if not immutable(folder / "stuck", True):
            pytest.skip("no immutable files here")
    try:
        install_from_a_torrent(agent_root, start_agent, tmp_path, serve, seeder, stuck)
    finally:
        if stuck:
            immutable(folder / "stuck", False)


def install_from_a_torrent(agent_root, start_agent, tmp_path, serve, seeder, stuck):
    agent_root.env.pop("DISPLAY", None)
    data = bundle_source(installer_data(tmp_path / "seed" / "TavSource"))
    with open(data / "payload.bin", "wb") as payload:
        payload.write(os.urandom(3 << 20))
    swarm = seeder(data)
    # The game folder is made by the installation, bundle and all.
    agent, client, game, (status, answer) = install_from_torrent(serve, start_agent, tmp_path,
                                                                 swarm.torrent.read_bytes())
    assert (status, answer) == (200, {"response_uri": "/install/tav", "result_uri": "/game/tav"})
    samples = []
    seen, progress, last = follow(client, "/install/tav", timeout=120, samples=samples)
    # A phase may be over between two looks, so the order of the states seen
    # and the share of the progress each state reports are what is held:
    # the download (1001) fills up to 100·t·w = 20, the installation (1002)
    # on to 100·w = 50; with no first update due the task is then complete
    # (1004) at 100. That each phase ran shows in its work: the game
    # installed from the downloaded data.
    assert seen[-1] == 1004, (seen, last)
    assert seen == sorted(set(seen)) and set(seen) <= {1000, 1001, 1002, 1004}, seen
    bands = {1000: (0, 0), 1001: (0, 20), 1002: (20, 50), 1004: (100, 100)}
    for state, share in samples:
        low, high = bands[state]
        assert low - 0.01 <= share <= high + 0.01, (state, share, samples)
    assert progress == sorted(progress) and progress[-1] == pytest.approx(100, abs=0.01)
    assert client.request("GET", "/game/tav")[0] == 200
    assert (game / ".agent.db").exists() and (game / "Saves").is_dir()
    macos = game / "Game.app" / "Contents" / "MacOS"
    assert (macos / "Game").read_text() == SCRIPT
    assert (macos / "sleeper").read_bytes() == Path("/bin/sleep").read_bytes()
    # The bound game plays.
    assert post(client, "/gamesession", {"uid": UID}) == (200, {"response_uri": "/gamesession/tav"})
    assert wait_until(lambda: (game / "args.txt").exists(), 15)
    client.request("DELETE", "/gamesession/tav")
    if stuck:
        assert "Failed to delete the installation source" in agent_root.log_text("Logs/AgentErrors.log")
    else:
        # The downloaded source went with the task.
        assert not list((agent_root.home / "tmp").rglob("payload.bin"))
    assert agent.stop() == 0


def test_the_download_counts_bins_up_to_99_as_red_and_the_rest_green(agent_root, start_agent, tmp_path, serve):
    # The source download marks red at 99 and yellow at 98: bins 0 to 99
    # are what the game needs first, no bin is yellow, bins from 100 on are
    # green. The streamed file's "priorities" list (byte ends, one per bin)
    # gives bins 0, 98, 99 and 100 one, two, four and eight pieces, so each
    # bin's share shows in the class sums the download prints. Nobody
    # seeds: the sums are made when the torrent starts downloading.
    piece = 16384
    ends = [1] + [1] * 97 + [3, 7, 15]  # bins 1 to 97 hold no piece
    info = {"name": "TavSource", "piece length": piece, "pieces": b"x" * 20 * 15,
            "files": [{"path": ["Data.kvr"], "length": 15 * piece, "type": "streaming",
                       "priorities": [end * piece for end in ends]}]}
    torrent = bencode({"announce": f"http://127.0.0.1:{free_port()}/announce", "info": info})
    agent, client, _, (status, _) = install_from_torrent(serve, start_agent, tmp_path, torrent)
    assert status == 200
    # The class sums follow the download log's line in the same step; the
    # Agent's end writes out what it printed.
    assert wait_until(lambda: "state changed to: downloading" in agent_root.log_text("Logs/AgentDownload.log"), 30)
    assert client.get_json("/install/tav")["state"] == 1001
    assert agent.stop() == 0
    line = next((l for l in agent.output().splitlines() if l.startswith("POD Thresholds : ")), None)
    assert line, agent.output()[-4000:]
    done, totals = line[len("POD Thresholds : "):].split(" / ")
    pieces = [round(float(x) * 1e6 / piece, 3) for x in totals.split(", ")]
    assert pieces == [1 + 2 + 4, 0, 8], line
    assert [float(x) for x in done.split(", ")] == [0, 0, 0], line


def test_a_cancel_during_the_download_runs_no_installer(agent_root, start_agent, tmp_path, serve):
    # A torrent whose tracker answers nobody: the download waits until the
    # cancel comes.
    data = installer_data(tmp_path / "seed" / "TavSource")
    torrent = tmp_path / "lonely.torrent"
    subprocess.run(["mktorrent", "-a", f"http://127.0.0.1:{free_port()}/announce", "-o", str(torrent), str(data)],
                   check=True, capture_output=True, timeout=60)
    agent, client, game, (status, _) = install_from_torrent(serve, start_agent, tmp_path, torrent.read_bytes())
    assert status == 200
    assert wait_until(lambda: client.get_json("/install/tav")["state"] == 1001, 30)
    # An installation without a first update lists its uid with nothing in it.
    assert client.get_json("/agent/download") == {"tav": {}}
    # A running task takes no other form.
    assert post(client, "/install", {"uid": UID, "config": {}}) == (200, {"error": 2410, "state": 1005})
    status, _ = client.request("DELETE", "/install/tav")
    assert status == 200
    assert wait_until(lambda: "Installation of 'tav'" not in agent.output() and
                      not list((agent_root.home / "tmp").rglob("*.torrent")), 30)
    assert not game.exists()
    assert "Installation of 'tav'" not in agent.output()
    assert client.request("GET", "/game/tav")[0] == 404
    assert agent.stop() == 0


def test_a_killed_agent_resumes_the_download(agent_root, start_agent, tmp_path, serve, seeder):
    data = installer_data(tmp_path / "seed" / "TavSource")
    with open(data / "payload.bin", "wb") as payload:
        payload.write(os.urandom(24 << 20))
    swarm = seeder(data, upload_limit="2M")
    agent, client, game, (status, _) = install_from_torrent(serve, start_agent, tmp_path, swarm.torrent.read_bytes(),
                                                            make_game(tmp_path / "games" / "Tav"))
    assert status == 200
    # Wait until a third of the payload is on disk (the download's share of
    # the whole is 20 %). The block log and the file being filled beside it
    # hold the same bytes, so the larger of them is what has come.
    def on_disk():
        found = list((agent_root.home / "tmp").rglob("payload.bin*"))
        return max(f.stat().st_blocks * 512 for f in found) / (24 << 20) if found else 0
    assert wait_until(lambda: on_disk() > 0.35, 60), client.get_json("/install/tav")
    before = 20 * min(on_disk(), 1)
    assert "/install/tav" in agent_root.database.read_text()
    agent.process.kill()
    agent.process.wait(timeout=30)

    again = start_agent("--autoclosedelay=600")
    client = AgentClient(again.port)
    client.introduce()
    first = wait_until(lambda: (lambda s: s["state"] != 1000 and s["progress"] > 0 and s)(
        client.get_json("/install/tav")), 60)
    assert first and first["state"] in (1001, 1002, 1004), first
    # The pieces that had come count at once; they are not fetched again.
    assert first["progress"] >= 0.8 * before, (first, before)
    seen, _, last = follow(client, "/install/tav", timeout=120)
    assert seen[-1] == 1004, (seen, last)
    assert client.request("GET", "/game/tav")[0] == 200
    assert again.stop() == 0


def test_a_cancel_while_installing_leaves_no_folder(running_agent, tmp_path):
    agent, client = running_agent
    data = installer_data(tmp_path / "source")
    # Long enough a list to cancel in the middle of its run.
    (data / "InstallerFileList.xml").write_text(
        '<multipass_install><pass><target location="user">'
        + "".join(f'<create_folder path="d{i}"/>' for i in range(12000)) + "</target></pass></multipass_install>")
    game = tmp_path / "games" / "Tav"
    game.parent.mkdir()
    assert post(client, "/install", {"uid": UID, "config": config(game, tome_dir=str(data))})[0] == 200
    assert wait_until(lambda: client.get_json("/install/tav")["state"] == 1002, 30)
    assert client.request("DELETE", "/install/tav")[0] == 200
    assert wait_until(lambda: "Installation of 'tav' Canceled" in agent.output(), 60), agent.output()[-3000:]
    assert wait_until(lambda: not game.exists(), 10)
    assert client.request("GET", "/game/tav")[0] == 404
