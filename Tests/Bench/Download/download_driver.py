#!/usr/bin/env python3
"""Drives one timed download of the Download benchmark and prints
"wall cpu peak first": seconds until the download is complete, processor
seconds, peak resident memory in KiB, and seconds until the first
downloaded byte was on disk (a file of the payload, or its block log or
temporary file, whose names begin with the payload's, gaining its first
block; sampled every 5 ms).

  download_driver.py process FOLDER RUSAGE_OUT NAME... -- COMMAND...
      runs COMMAND (a peer's whole download, e.g. aria2c behind
      bench_rusage, which writes RUSAGE_OUT) and watches FOLDER for the
      payload's files NAME....
  download_driver.py agent PORT PID TMP_DIR TORRENT GAME_DIR LINKS NAME...
      the Agent already running as PID on PORT, as a player's machine
      starts it: introduces itself as a client, serves TORRENT over HTTP
      and asks the Agent to install the game it holds (POST /install with
      the torrent's URL), as the launcher does; the download is complete
      when the task leaves its download state. Processor time and peak are
      the Agent process's whole own (/proc/PID/stat and VmHWM), its start
      included, as a peer's whole run is. The download goes to a folder
      under TMP_DIR that the task deletes after the installation; each of
      the torrent's files NAME... is hard-linked into LINKS as soon as it is
      in place, so it can be compared after the run. Fails when the task
      fails or does not end within its bound.
"""
import http.client
import http.server
import json
import os
import subprocess
import sys
import threading
import time

SAMPLE_S = 0.005
DOWNLOAD_BOUND_S = 900
TASK_BOUND_S = 300
UID = "tav"
# The task's download and install states; anything else is its end.
DOWNLOADING = (1000, 1001)
RUNNING = (1000, 1001, 1002, 1100)


def has_data(folder, names):
    """True once a payload file under folder (or its log) holds a block."""
    stack = [folder]
    while stack:
        try:
            entries = list(os.scandir(stack.pop()))
        except OSError:
            continue
        for entry in entries:
            try:
                if entry.is_dir(follow_symlinks=False):
                    stack.append(entry.path)
                elif entry.name.startswith(names) and entry.stat(follow_symlinks=False).st_blocks > 0:
                    return True
            except OSError:
                pass
    return False


def run_process(folder, rusage_out, names, command):
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    first = None
    while child.poll() is None:
        if first is None and has_data(folder, names):
            first = time.monotonic() - start
        time.sleep(SAMPLE_S)
    if child.returncode != 0:
        sys.exit("%s failed with status %d" % (command[0], child.returncode))
    wall = time.monotonic() - start
    with open(rusage_out) as f:
        user, system, peak = f.read().split()
    if first is None:
        first = wall
    print("%.3f %.4f %s %.3f" % (wall, float(user) + float(system), peak, first))


class Agent:
    def __init__(self, port, pid):
        self.port, self.pid, self.token = port, pid, None

    def request(self, method, path, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        headers = {"Authorization": self.token} if self.token else {"PID": str(os.getpid())}
        data = json.dumps(body).encode() if body is not None else None
        if data is not None:
            headers["Content-Type"] = "application/json"
        connection.request(method, path, body=data, headers=headers)
        answer = connection.getresponse()
        text = answer.read()
        connection.close()
        return answer.status, json.loads(text) if text else None

    def introduce(self):
        self.token = self.request("GET", "/agent")[1]["authorization"]

    def usage(self):
        """(processor seconds, peak KiB) of the Agent process so far."""
        with open("/proc/%d/stat" % self.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks = os.sysconf("SC_CLK_TCK")
        cpu = (int(fields[11]) + int(fields[12])) / ticks
        with open("/proc/%d/status" % self.pid) as f:
            peak = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
        return cpu, peak


def serve(path):
    """A server on 127.0.0.1 that answers GET with the torrent file; its URL."""
    body = open(path, "rb").read()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return "http://127.0.0.1:%d/game.torrent" % server.server_address[1]


def link_in_place(folder, links, names, linked):
    """Hard-links each named file once it is in place under folder."""
    for root, _, files in os.walk(folder):
        for name in files:
            if name in names and name not in linked:
                try:
                    os.link(os.path.join(root, name), os.path.join(links, name))
                    linked.add(name)
                except OSError:
                    pass


def run_agent(port, pid, tmp_dir, torrent, game_dir, links, names):
    agent = Agent(port, pid)
    agent.introduce()
    url = serve(torrent)
    config = {"product": "av", "game_dir": game_dir, "eula": True, "language": ["enUS"],
              "form": {"language": {"list": ["enUS"]}}, "finalized": True, "binary_launch_path": "Game.app",
              "install_progress_percent": 50, "tome_download_progress_percent": 40, "tome_torrent": url}
    os.makedirs(links, exist_ok=True)
    start = time.monotonic()
    status, answer = agent.request("POST", "/install", {"uid": UID, "config": config})
    if status != 200 or "response_uri" not in (answer or {}):
        sys.exit("POST /install answered %d %s" % (status, answer))
    first, linked, last = None, set(), {"state": 1000}
    state = last["state"]
    while state in DOWNLOADING:
        if time.monotonic() - start > DOWNLOAD_BOUND_S:
            sys.exit("the download did not end within %d s" % DOWNLOAD_BOUND_S)
        if first is None and has_data(tmp_dir, tuple(names)):
            first = time.monotonic() - start
        link_in_place(tmp_dir, links, names, linked)
        last = agent.request("GET", answer["response_uri"])[1]
        state = last["state"]
        if state in DOWNLOADING:
            time.sleep(SAMPLE_S)
    wall = time.monotonic() - start
    cpu, peak = agent.usage()
    link_in_place(tmp_dir, links, names, linked)
    # The installation that follows is not timed; it must end well.
    while state in RUNNING:
        if time.monotonic() - start > DOWNLOAD_BOUND_S + TASK_BOUND_S:
            sys.exit("the installation did not end in time")
        time.sleep(0.05)
        last = agent.request("GET", answer["response_uri"])[1]
        state = last["state"]
    if last.get("error") or len(linked) != len(names):
        sys.exit("the task ended in state %d with %s; files in place: %s" % (state, last, sorted(linked)))
    print("%.3f %.4f %d %.3f" % (wall, cpu, peak, first if first is not None else wall))


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "process":
        cut = args.index("--")
        run_process(args[0], args[1], tuple(args[2:cut]), args[cut + 1:])
    elif mode == "agent":
        run_agent(int(args[0]), int(args[1]), args[2], args[3], args[4], args[5], set(args[6:]))
    else:
        sys.exit("unknown mode " + mode)


main()
