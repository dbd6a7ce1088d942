"""The Agent against hostile local clients: pages that reach it under
another name, secrets in bodies, huge bodies, a NUL in the path, requests
it cannot take, thousands of idle connections, and a careless creation
mask."""
import os
import resource
import socket
import stat
import threading
import time

import pytest

from conftest import AgentClient, AgentProcess


def raw_exchange(port, data, timeout=20):
    """Sends bytes, returns everything until the Agent closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as connection:
        connection.sendall(data)
        answer = b""
        while True:
            try:
                chunk = connection.recv(65536)
            except (ConnectionResetError, socket.timeout):
                break
            if not chunk:
                break
            answer += chunk
        return answer


@pytest.mark.parametrize("headers", [
    {"Host": "rebind.example:%(port)d"},
    {"Host": "rebind.example"},
    {"Origin": "http://rebind.example"},
    {"Origin": "null"},
    {"REFERER": "http://127.0.0.1/"},
    {"user-agent": "Mozilla/5.0"},
])
def test_pages_and_rebound_names_get_no_bytes(running_agent, headers):
    agent, client = running_agent
    headers = {name: value % {"port": agent.port} if "%" in value else value for name, value in headers.items()}
    for use_token in (False, True):
        got = client.request("GET", "/agent", headers=dict(headers, PID=str(os.getpid())), token=use_token)
        assert got == (None, b""), (headers, got)


@pytest.mark.parametrize("host", ["127.0.0.1", "127.0.0.1:%(port)d", "localhost", "LOCALHOST:%(port)d",
                                  "[::1]", "[::1]:%(port)d"])
def test_loopback_names_are_served(running_agent, host):
    agent, client = running_agent
    host = host % {"port": agent.port} if "%" in host else host
    status, _ = client.request("GET", "/agent", headers={"Host": host, "Origin": "http://" + host,
                                                         "PID": str(os.getpid())}, token=False)
    assert status == 200


def test_tokens_in_bodies_never_reach_a_log(running_agent):
    agent, client = running_agent
    other = AgentClient(agent.port)
    other.introduce()  # a second token the Agent issued to this process
    bodies = [("PUT", "/game", '{"note": "%s"}' % client.token),
              ("POST", "/game", '{"key": "%s", "more": "%s"}' % (other.token.lower(), client.token)),
              ("PATCH", "/game", client.token)]
    for method, path, body in bodies:
        client.request(method, path, body=body)
    agent.stop()
    logged = agent.output() + agent.root.log_text("Logs/Agent.log")
    for token in (client.token, other.token):
        assert token not in logged and token.lower() not in logged
    assert '"note": "********************************"' in logged


def test_a_huge_body_is_logged_by_its_head_and_length(running_agent):
    agent, client = running_agent
    body = '{"pad": "%s"}' % ("p" * 2_000_000)
    status, _ = client.request("POST", "/game", body=body)
    assert status is not None
    agent.stop()
    for logged in (agent.output(), agent.root.log_text("Logs/Agent.log")):
        assert "%d bytes in all" % len(body) in logged
        assert len(logged) < 200_000


def peak_memory(pid):
    """The process's peak resident size in bytes (VmHWM)."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM")


def test_many_bodies_near_the_limit_at_once_keep_memory_bounded(running_agent):
    agent, client = running_agent
    # Numbers take many times their text once parsed.
    body = b'{"numbers": [' + b"1," * ((8 << 20) // 2 - 64) + b'1]}'
    assert len(body) < 8 << 20
    head = (b"POST /game HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: %s\r\nContent-Length: %d\r\n\r\n" %
            (client.token.encode(), len(body)))
    answers = []

    def send():
        with socket.create_connection(("127.0.0.1", agent.port), timeout=120) as connection:
            try:
                connection.sendall(head + body)
            except OSError:
                pass  # refused before the body was read: the answer came first
            answer = b""
            try:
                while chunk := connection.recv(65536):
                    answer += chunk
            except OSError:
                pass
        answers.append(answer.split(b"\r\n", 1)[0])
    senders = [threading.Thread(target=send) for _ in range(32)]
    for sender in senders:
        sender.start()
    for sender in senders:
        sender.join(timeout=180)
    assert len(answers) == 32, answers
    # Those beyond what bodies may hold at once are told to come back.
    assert b"HTTP/1.0 503 Service Unavailable" in answers, set(answers)
    assert peak_memory(agent.process.pid) < 512 << 20, (peak_memory(agent.process.pid) >> 20, set(answers))
    assert client.get_json("/agent")["pid"] == agent.process.pid


def test_an_unauthorised_body_is_never_read(running_agent):
    agent, _ = running_agent
    head = b"POST /install HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: 8000000\r\n\r\n"
    started = time.monotonic()
    # No body follows: the refusal may not wait for one.
    assert raw_exchange(agent.port, head, timeout=10) == b"HTTP/1.0 401 Unauthorized\r\n\r\n"
    assert time.monotonic() - started < 8


def test_a_nul_in_the_path_is_refused(running_agent):
    agent, client = running_agent
    request = b"GET /agent\0/x HTTP/1.0\r\nAuthorization: " + client.token.encode() + b"\r\n\r\n"
    assert raw_exchange(agent.port, request) == b"HTTP/1.0 400 Bad Request\r\n\r\n"
    assert client.get_json("/agent")["pid"] == agent.process.pid


def test_files_keep_their_modes_under_an_open_creation_mask(agent_root):
    previous = os.umask(0)
    try:
        agent = AgentProcess(agent_root, ["--autoclosedelay=600"]).start()
    finally:
        os.umask(previous)
    try:
        logs = agent_root.version_folder / "Logs"
        modes = {"Agent.dat": agent_root.agent_dat, "Logs": logs}
        modes.update({path.name: path for path in agent_root.logs("Logs/Agent.log")})
        for name, path in modes.items():
            mode = stat.S_IMODE(os.lstat(path).st_mode)
            assert not mode & 0o022, (name, oct(mode))
            if path.is_file():
                assert not mode & 0o111, (name, oct(mode))
    finally:
        agent.stop()


@pytest.mark.parametrize("request_bytes, status_line", [
    (b"HEAD /agent HTTP/1.0\r\n\r\n", b"HTTP/1.0 405 Method Not Allowed\r\n"),
    (b"OPTIONS /agent HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", b"HTTP/1.0 405 Method Not Allowed\r\n"),
    (b"PATCH /game HTTP/1.0\r\n\r\n", b"HTTP/1.0 405 Method Not Allowed\r\n"),
    (b"\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", b"HTTP/1.0 400 Bad Request\r\n"),
    (b"GET /agent HTTP/1.0\r\nX: " + b"h" * 1_000_000 + b"\r\n\r\n",
     b"HTTP/1.0 431 Request Header Fields Too Large\r\n"),
    (b"GET /agent HTTP/1.0\r\n" + b"".join(b"X-%d: v\r\n" % i for i in range(20000)) + b"\r\n",
     b"HTTP/1.0 431 Request Header Fields Too Large\r\n"),
    (b"GET /" + b"p" * 100_000 + b" HTTP/1.0\r\n\r\n", b"HTTP/1.0 414 Request-URI Too Long\r\n"),
], ids=["HEAD", "OPTIONS", "PATCH", "binary", "1 MB header", "20000 headers", "100 kB path"])
def test_requests_it_cannot_take_get_a_status_line(running_agent, request_bytes, status_line):
    agent, _ = running_agent
    assert raw_exchange(agent.port, request_bytes, timeout=10).startswith(status_line)


def test_ten_thousand_idle_connections_lock_nobody_out(agent_root):
    wanted = 10_000
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < wanted + 500:
        pytest.skip(f"a descriptor limit of {hard} holds no {wanted} connections")
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    idle = []
    try:
        agent = AgentProcess(agent_root, ["--autoclosedelay=600"]).start()
        client = AgentClient(agent.port)
        client.introduce()
        threads_before = len(os.listdir(f"/proc/{agent.process.pid}/task"))
        for _ in range(wanted):
            idle.append(socket.create_connection(("127.0.0.1", agent.port), timeout=10))
        # Each was accepted and waits for its head; none was refused.
        assert all(not peek_closed(connection) for connection in idle[::500])
        threads = len(os.listdir(f"/proc/{agent.process.pid}/task"))
        assert threads <= threads_before + 4, (threads_before, threads)
        # The fastest of a few answers: one slow moment of a loaded machine
        # says nothing about the connections held.
        times = []
        for _ in range(5):
            started = time.monotonic()
            assert client.get_json("/agent")["pid"] == agent.process.pid
            times.append(time.monotonic() - started)
        assert min(times) < 0.05, times
    finally:
        for connection in idle:
            connection.close()
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    agent.stop()


def peek_closed(connection):
    """True when the Agent answered or closed this connection."""
    connection.setblocking(False)
    try:
        return connection.recv(1, socket.MSG_PEEK) is not None
    except BlockingIOError:
        return False
    finally:
        connection.setblocking(True)
