"""A second Agent started with "--betaport=" links to the first as its child,
and the parent forwards the URIs the child asks for."""
import json
import os
import socket

from conftest import AgentClient, AgentProcess, wait_until


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_child_registers_and_forwarded_get_is_cached(agent_root, start_agent):
    parent = start_agent("--autoclosedelay=600")
    client = AgentClient(parent.port)
    client.introduce()

    child_port = free_port()
    child = AgentProcess(agent_root, [f"--betaport={parent.port}", f"--port={child_port}",
                                      f"--db_path={agent_root.base / 'child.db'}", "--autoclosedelay=600"])
    child.start(wait_for_port=False)
    try:
        def children():
            listing = client.get_json("/spawned")
            return list(listing.get("spawned", listing).items())

        assert wait_until(lambda: len(children()) == 1, 30), child.output()[-3000:]
        name, fields = children()[0]
        # A child tells whether it runs as root.
        assert fields["admin"] is (os.geteuid() == 0)
        assert fields["pid"] == child.process.pid
        assert fields["server_url"] == f"http://127.0.0.1:{child_port}"

        status, body = client.request("POST", f"/spawned/{name}", {"forward_links": ["/agent"]})
        assert status == 200, body
        status, body = client.request("GET", "/agent")
        assert status == 200, body
        assert json.loads(body)["pid"] == child.process.pid
        assert f"Forwarding GET /agent to http://127.0.0.1:{child_port}" in parent.output()

        cached_before = parent.output().count("using cached response")
        status, again = client.request("GET", "/agent")
        assert status == 200
        assert json.loads(again)["pid"] == child.process.pid
        assert parent.output().count("using cached response") == cached_before + 1
    finally:
        child.kill()
