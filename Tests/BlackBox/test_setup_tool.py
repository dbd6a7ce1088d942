"""The setup tool as a user of the setup library: the Agent and the
launcher extracted from a setup archive made with the archive writer and
verified, the patch service asked, and a newer setup streamed from three
local servers, authenticated and unpacked.
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import SANITIZER_MARKERS, binary_dir, pack_archive

SOURCE = Path(__file__).resolve().parents[2]
BUNDLE = "Ashen Vale Setup.app"


def tool():
    path = binary_dir() / "Tools" / "SetupTool" / "tarnwell-setup-tool"
    if not path.exists():
        pytest.skip("the setup tool is not built")
    return path


def helper(*args):
    path = binary_dir() / "Tests" / "Bootstrapper" / "setup_archive_helper"
    if not path.exists():
        pytest.skip("the archive helper is not built")
    subprocess.run([str(path), *map(str, args)], check=True, timeout=120)


class Setup:
    """A media folder with a setup archive beside the setup's bundle, and a
    service folder, all in a temporary home."""

    def __init__(self, base):
        self.base = base
        self.media = base / "media"
        self.service = base / "svc"
        self.media.mkdir()
        self.env = dict(os.environ, HOME=str(base), XDG_DATA_HOME=str(base / "data"),
                        XDG_CONFIG_HOME=str(base / "config"), TARNWELL_TMP_DIR=str(base / "tmp"),
                        LANGUAGE="", LC_ALL="C")
        self.env.pop("XDG_RUNTIME_DIR", None)

    def run(self, command, *options, timeout=120, wrapper=()):
        args = [*wrapper, str(tool()), command, "--processpath=%s" % (self.media / BUNDLE),
                "--rpntdir=%s" % self.service, *options]
        done = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=timeout)
        for marker in SANITIZER_MARKERS:
            assert marker not in done.stderr, done.stderr
        return done


def make_source(base):
    """The setup archive's content: the built Agent Selector and Agent under
    "Agent", a launcher bundle with its database template under "Client"."""
    bundles = binary_dir() / "bundles"
    agents = sorted(p for p in bundles.glob("Agent.[0-9]*") if (p / "Agent.app").is_dir())
    if not (bundles / "Agent.app").is_dir() or not agents:
        pytest.skip("the Agent bundles are not built")
    src = base / "src"
    (src / "Agent").mkdir(parents=True)
    subprocess.run(["cp", "-a", str(bundles / "Agent.app"), str(agents[-1]), str(src / "Agent")], check=True)
    for bundle in ("Tarnwell Launcher.app", "Tarnwell Launcher.3/Tarnwell Launcher.app"):
        macos = src / "Client" / bundle / "Contents" / "MacOS"
        macos.mkdir(parents=True)
        (macos.parent / "Info.plist").write_text("<plist><dict><key>CFBundleExecutable</key>"
                                                 "<string>Tarnwell Launcher</string></dict></plist>\n")
        (macos / "Tarnwell Launcher").write_text("#!/bin/sh\nexit 0\n")
    (src / "Client" / ".agent.db").write_text('{"locale": "<locale>"}\n')
    # Archives carry files; a folder without any has nothing to carry it.
    subprocess.run(["find", str(src), "-type", "d", "-empty", "-delete"], check=True)
    return src


@pytest.fixture(scope="module")
def setup_archive(tmp_path_factory):
    base = tmp_path_factory.mktemp("archive")
    src = make_source(base)
    packed = base / "SetupOSX.kvr"
    pack_archive(packed, src)
    return src, packed


def test_extract_and_verify(tmp_path, setup_archive):
    src, packed = setup_archive
    setup = Setup(tmp_path)
    (setup.media / "SetupOSX.kvr").write_bytes(packed.read_bytes())
    (setup.media / "Launcher.db").write_text("frFR\r\n")

    done = setup.run("extract")
    assert done.returncode == 0, done.stdout
    assert subprocess.run(["diff", "-r", str(src / "Agent"), str(setup.service / "Agent")]).returncode == 0
    assert subprocess.run(["diff", "-r", "-x", ".agent.db", str(src / "Client"),
                           str(setup.service / "Client")]).returncode == 0
    assert (setup.service / "Client" / ".agent.db").read_text() == '{"locale": "frFR"}\n'
    leftovers = [p for p in setup.service.rglob("*") if p.suffix.lower() in (".temp", ".trash")]
    assert leftovers == []
    assert os.stat(setup.service / "Agent" / "Agent.app" / "Contents" / "MacOS" / "Agent").st_mode & 0o777 == 0o755
    logs = list((setup.service / "Setup" / "ashvale_frfr" / "Log").glob("Setup-*.log"))
    assert len(logs) == 1 and "reporting for duty!" in logs[0].read_text()

    done = setup.run("verify")
    assert (done.returncode, done.stdout) == (0, "verify agent=true client=true\n")

    executable = next((setup.service / "Agent").glob("Agent.[0-9]*/Agent.app/Contents/MacOS/Agent"))
    data = bytearray(executable.read_bytes())
    data[len(data) // 2] ^= 0x01
    executable.write_bytes(bytes(data))
    done = setup.run("verify")
    assert (done.returncode, done.stdout) == (1, "verify agent=false client=true\n")


def test_entry_escaping_the_folder_is_refused(tmp_path, setup_archive):
    _, packed = setup_archive
    setup = Setup(tmp_path)
    archive = setup.media / "SetupOSX.kvr"
    archive.write_bytes(packed.read_bytes())
    helper("add", archive, "Agent\\..\\..\\evil", "boom")
    done = setup.run("extract")
    assert done.returncode == 2
    assert done.stdout.startswith("error 8 TRWPTS00008: ")
    assert not list(tmp_path.rglob("evil"))
    assert not (setup.service / "Agent" / "Agent.app").exists()


def patch_service(base, replies):
    import json
    (base / "replies.json").write_text(json.dumps(replies))
    (base / "patchlog").mkdir()
    server = subprocess.Popen([sys.executable, str(SOURCE / "Tests/Tools/patchservice.py"),
                               str(base / "replies.json"), str(base / "patchlog")],
                              stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline())
    return server, "http://127.0.0.1:%d/patch" % port


def answer(manifest, build):
    body = ('<version><record program="TAVR" component="Mac">%s; a; b; %d</record></version>'
            % (manifest, build))
    return {"status": 200, "body": body}


def test_query_after_nine_dropped_connections(tmp_path):
    setup = Setup(tmp_path)
    server, url = patch_service(tmp_path, [{"close": True}] * 9 + [answer("http://m/manifest.txt", 77)])
    try:
        done = setup.run("query", "--patchurl=%s" % url)
    finally:
        server.terminate()
        server.wait(10)
    assert (done.returncode, done.stdout) == (0, "manifest=http://m/manifest.txt\nlatest=77\n")
    log = next((setup.service / "Setup" / "ashvale_enus" / "Log").glob("Setup-*.log")).read_text()
    assert " - Post to Patch Service succeeded (10 attempts).\n" in log
    assert len(list((tmp_path / "patchlog").glob("*.head"))) == 10


def range_server(root, *flags):
    server = subprocess.Popen([sys.executable, str(SOURCE / "Tests/Tools/rangeserver.py"), "--port", "0",
                               "--root", str(root), "--log", str(root) + ".log", *flags],
                              stdout=subprocess.PIPE, text=True)
    return server, "http://127.0.0.1:%d/" % int(server.stdout.readline())


def newer_setup(tmp_path, setup, archive):
    """A newer setup packed into archive and signed with a key of this
    test's making, which the setup tool is told to trust."""
    (setup.media / "Launcher.db").write_text("enUS")
    new = tmp_path / "new" / BUNDLE / "Contents"
    (new / "MacOS").mkdir(parents=True)
    (new / "Info.plist").write_text("<plist><dict><key>CFBundleVersion</key><string>1.0.0.5</string>"
                                    "</dict></plist>\n")
    (new / "MacOS" / "Ashen Vale Setup").write_bytes(os.urandom(200000))
    key = tmp_path / "key.pem"
    subprocess.run(["openssl", "genrsa", "-out", str(key), "2048"], check=True, capture_output=True)
    public = subprocess.run(["openssl", "rsa", "-in", str(key), "-noout", "-modulus"], check=True,
                            capture_output=True, text=True).stdout
    (tmp_path / "public.txt").write_text(public)
    os.chmod(tmp_path / "public.txt", 0o600)
    setup.env["TARNWELL_ARCHIVE_KEY_FILE"] = str(tmp_path / "public.txt")
    pack_archive(archive, tmp_path / "new")
    helper("sign", archive, key)


def test_download_of_a_newer_setup_from_three_servers(tmp_path):
    setup = Setup(tmp_path)
    roots = {name: tmp_path / name for name in ("missing", "slow", "good")}
    for root in roots.values():
        root.mkdir()
    archive = roots["good"] / "SetupOSX.kvr"
    newer_setup(tmp_path, setup, archive)
    servers = []
    try:
        missing = range_server(roots["missing"], "--not-found", "*")
        slow = range_server(roots["slow"], "--delay", "*:3000")
        good = range_server(roots["good"])
        servers = [missing[0], slow[0], good[0]]
        target = setup.service / "Setup" / "ashvale_enus" / "SetupOSX.kvr"
        (roots["good"] / "manifest.txt").write_text(
            "server=s1\n\tlocation=%s\nserver=s2\n\tlocation=%s\nserver=s3\n\tlocation=%s\n"
            "file=%s\n\tname=SetupOSX.kvr\n\tsize=%d\n"
            % (missing[1], slow[1], good[1], target, archive.stat().st_size))
        patch, url = patch_service(tmp_path, [answer(good[1] + "manifest.txt", 5)])
        servers.append(patch)
        done = setup.run("download", "--patchurl=%s" % url)
    finally:
        for server in servers:
            server.terminate()
            server.wait(10)
    assert done.returncode == 0, done.stdout
    folder = setup.service / "Setup" / "ashvale_enus"
    assert subprocess.run(["diff", "-r", str(tmp_path / "new" / BUNDLE), str(folder / BUNDLE)]).returncode == 0
    ranking = [line.split()[1] for line in done.stdout.splitlines() if line.startswith("server ")]
    assert ranking[0] == good[1], done.stdout
    assert sorted(ranking) == sorted([missing[1], slow[1], good[1]])


def test_downloaded_setup_without_the_publishers_signature_is_refused(tmp_path):
    setup = Setup(tmp_path)
    new = tmp_path / "new" / BUNDLE / "Contents"
    new.mkdir(parents=True)
    (new / "Info.plist").write_text("<plist/>\n")
    root = tmp_path / "www"
    root.mkdir()
    archive = root / "SetupOSX.kvr"
    pack_archive(archive, tmp_path / "new")
    target = setup.service / "Setup" / "ashvale_enus" / "SetupOSX.kvr"
    server, location = range_server(root)
    try:
        (root / "manifest.txt").write_text("server=s1\n\tlocation=%s\nfile=%s\n\tname=SetupOSX.kvr\n\tsize=%d\n"
                                           % (location, target, archive.stat().st_size))
        done = setup.run("download", "--mfilurl=%smanifest.txt" % location, "--latestversion=5")
    finally:
        server.terminate()
        server.wait(10)
    assert done.returncode == 2
    assert done.stdout.startswith("error 6 TRWPTS00006: "), done.stdout
    assert not (setup.service / "Setup" / "ashvale_enus" / BUNDLE).exists()


def certificate(base, name, ca=None):
    """A key and a certificate for 127.0.0.1, signed by ca (a pair of
    paths) or by itself; answers the certificate's and the key's paths."""
    key, cert = base / (name + ".key"), base / (name + ".pem")
    subject = ["-subj", "/CN=127.0.0.1"]
    if ca is None:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key),
                        "-out", str(cert), "-days", "2", *subject, "-addext", "subjectAltName=IP:127.0.0.1",
                        "-addext", "basicConstraints=critical,CA:TRUE"], check=True, capture_output=True)
        return cert, key
    request = base / (name + ".csr")
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(request),
                    *subject], check=True, capture_output=True)
    extensions = base / (name + ".ext")
    extensions.write_text("subjectAltName=IP:127.0.0.1\n")
    subprocess.run(["openssl", "x509", "-req", "-in", str(request), "-CA", str(ca[0]), "-CAkey", str(ca[1]),
                    "-CAcreateserial", "-out", str(cert), "-days", "2", "-extfile", str(extensions)],
                   check=True, capture_output=True)
    return cert, key


def trusting(ca):
    """A command prefix that runs a program in a mount namespace of its own
    where the system's certificate bundle is the test's CA alone."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        pytest.skip("trusting a test CA needs root and unshare")
    bundle = "/etc/ssl/certs/ca-certificates.crt"
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            'mount --bind "$0" "$1" && shift && exec "$@"', str(ca), bundle]


# The patch service's manifest addresses are https: the manifest and the
# setup's bytes come over TLS with the server's certificate checked.
@pytest.mark.parametrize("trusted", [True, False], ids=["trusted", "untrusted"])
def test_a_newer_setup_streams_over_https_only_from_a_trusted_server(tmp_path, trusted):
    setup = Setup(tmp_path)
    root = tmp_path / "www"
    root.mkdir()
    archive = root / "SetupOSX.kvr"
    newer_setup(tmp_path, setup, archive)
    ca = certificate(tmp_path, "ca")
    served = certificate(tmp_path, "server", ca) if trusted else certificate(tmp_path, "stranger")
    server, location = range_server(root, "--tls", *served)
    location = location.replace("http://", "https://")
    target = setup.service / "Setup" / "ashvale_enus" / "SetupOSX.kvr"
    try:
        (root / "manifest.txt").write_text("server=s1\n\tlocation=%s\nfile=%s\n\tname=SetupOSX.kvr\n\tsize=%d\n"
                                           % (location, target, archive.stat().st_size))
        done = setup.run("download", "--mfilurl=%smanifest.txt" % location, "--latestversion=5",
                         wrapper=trusting(ca[0]))
    finally:
        server.terminate()
        server.wait(10)
    folder = setup.service / "Setup" / "ashvale_enus"
    if trusted:
        assert done.returncode == 0, done.stdout + done.stderr
        assert subprocess.run(["diff", "-r", str(tmp_path / "new" / BUNDLE), str(folder / BUNDLE)]).returncode == 0
    else:
        assert done.returncode == 2, done.stdout + done.stderr
        assert done.stdout.startswith("error 6 TRWPTS00006: "), done.stdout
        assert not (folder / BUNDLE).exists()
