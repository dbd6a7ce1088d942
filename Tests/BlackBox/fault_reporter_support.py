"""A small report service on 127.0.0.1 and helpers that run the built Fault
Reporter with its folders, probes and service pointed at a test's own
temporary folder."""

import http.server
import os
import select
import subprocess
import threading
import time
from pathlib import Path

import pytest

from conftest import wait_until


class ReportService:
    """Takes POSTs and keeps them. `status` is the answer's code; with
    `close_connection` set the service closes the connection unanswered."""

    def __init__(self, status=200, close_connection=False):
        self.status = status
        self.close_connection = close_connection
        self.requests = []
        self.received = threading.Event()
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                service.requests.append({"path": self.path, "headers": dict(self.headers), "body": body})
                service.received.set()
                if service.close_connection:
                    self.close_connection = True
                    return
                self.send_response(service.status)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"ok")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path="/submit"):
        return f"http://127.0.0.1:{self.port}{path}"

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def reporter_bundle():
    value = os.environ.get("TARNWELL_BINARY_DIR")
    if not value:
        pytest.skip("TARNWELL_BINARY_DIR is not set")
    bundle = Path(value) / "bundles" / "Fault Reporter.app"
    if not (bundle / "Contents" / "MacOS" / "Fault Reporter").exists():
        pytest.skip("the Fault Reporter is not built")
    return bundle


def reporter_executable():
    return reporter_bundle() / "Contents" / "MacOS" / "Fault Reporter"


def artefact_dir():
    folder = Path(os.environ["TARNWELL_BINARY_DIR"]) / "test-artefacts" / "fault-reporter"
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def reporter_env(base, service=None, internal=True, **extra):
    """The environment of a reporter run below base."""
    base = Path(base)
    home = base / "home"
    for folder in (home, home / "config", home / "data", home / "tmp"):
        folder.mkdir(parents=True, exist_ok=True)
    os.chmod(home / "tmp", 0o700)
    (base / "logs").mkdir(exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARNWELL_") or k == "TARNWELL_BINARY_DIR"}
    env.update({
        "HOME": str(home),
        "XDG_CONFIG_HOME": str(home / "config"),
        "XDG_DATA_HOME": str(home / "data"),
        "XDG_RUNTIME_DIR": str(home / "tmp"),
        "TARNWELL_TMP_DIR": str(home / "tmp"),
        "TARNWELL_SYSTEM_LOG": str(base / "logs" / "syslog"),
        "TARNWELL_KERNEL_LOG": str(base / "logs" / "kern.log"),
        "TARNWELL_JOURNAL_TOOL": str(base / "logs" / "no-journal"),
        "QT_FONT_DPI": "96",
        "LANG": "C.UTF-8",
        "LANGUAGE": "en",
    })
    if service is not None:
        env["TARNWELL_REPORT_SERVICE_URL"] = service.url()
    if internal:
        env["TARNWELL_REPORTER_PROBE1"] = "localhost=127.0.0.1"
    env.update(extra)
    return env


def write_report(path, extra=""):
    """A small report text with pairs and a block."""
    path = Path(path)
    path.write_bytes(
        ("==========\r\nApp:      CrashTest\r\n<Probix.Summary> Crash in loader\r\n<Probix.ProjectId>36\r\n"
         "<Probix.Steps:>\r\n1. start\r\n2. play\r\n<:Probix.Steps>\r\n<Build.Number> 4711\r\n" + extra).encode("latin-1"))
    return path


class VirtualDisplay:
    """An Xvfb server on a free display number, for the real windows.

    It runs with -noreset, as a desktop's server does in effect (its session
    always holds a client): by default the server resets whenever its last
    client leaves, and the reset drops every connection still in its set-up.
    The tests' xdotool polls are often that last client, so a program that
    connected in the same moment found no display and ended at once."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read], [], [], 1)
            if ready:
                chunk = os.read(read, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read)
        if not number.strip():
            self.stop()
            pytest.fail("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def run(self, *command, timeout=20):
        env = dict(os.environ, DISPLAY=self.display)
        return subprocess.run(list(command), env=env, capture_output=True, text=True, timeout=timeout)

    def window(self, name, timeout=20):
        """The id of the first visible window whose title holds name."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.run("xdotool", "search", "--onlyvisible", "--name", name).stdout.split()
            if found:
                return found[0]
            time.sleep(0.2)
        pytest.fail(f"no window named {name!r}")

    def keys(self, window, *keys):
        """Gives the window the focus and presses the keys, one after another."""
        self.run("xdotool", "windowfocus", "--sync", window)
        for key in keys:
            self.run("xdotool", "key", "--clearmodifiers", key)
            time.sleep(0.15)

    def keys_until(self, window, keys, condition, timeout=60, settle=2.0):
        """Presses the keys until condition() holds, waiting up to `settle`
        seconds after each press: a window that is still coming up takes
        its first keys to nowhere. Only for keys that do no harm twice."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.keys(window, *keys)
            if wait_until(condition, min(settle, max(0.0, deadline - time.monotonic()))):
                return True
        return bool(condition())

    def type(self, window, text):
        self.run("xdotool", "windowfocus", "--sync", window)
        self.run("xdotool", "type", "--delay", "20", text)

    def screenshot(self, name):
        path = artefact_dir() / name
        self.run("import", "-window", "root", str(path))
        return path

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def package_from(request):
    """The zip inside a captured form body, with the body's boundary."""
    content_type = request["headers"].get("Content-Type", "")
    boundary = content_type.split("boundary=", 1)[1]
    body = request["body"]
    head_end = body.index(b"\r\n\r\n") + 4
    tail = f"\r\n--{boundary}--\r\n".encode()
    assert body.endswith(tail)
    return boundary, body[head_end:-len(tail)]


def unpack(zip_bytes, folder):
    """Writes and unpacks a package; the folder holds its parts."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "package.zip").write_bytes(zip_bytes)
    test = subprocess.run(["unzip", "-t", str(folder / "package.zip")], capture_output=True, text=True)
    assert test.returncode == 0, test.stdout + test.stderr
    parts = folder / "parts"
    subprocess.run(["unzip", "-q", "-o", str(folder / "package.zip"), "-d", str(parts)], check=True)
    return parts
