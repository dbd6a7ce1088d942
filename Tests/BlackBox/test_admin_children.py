"""A second Agent started with "--betaport=" links to the first as its child,
and the parent forwards the URIs the child asks for."""
import json
import os
import time

from conftest import AgentClient, AgentProcess, free_port, wait_until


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

        assert wait_until(lambda: len(children()) == 1, 90), child.output()[-3000:]
        name, fields = children()[0]
        # A child tells whether it runs as root.
        assert fields["admin"] is (os.geteuid() == 0)
        assert fields["pid"] == child.process.pid
        assert fields["server_url"] == f"http://127.0.0.1:{child_port}"

        status, body = client.request("POST", f"/spawned/{name}", {"forward_links": ["/agent"]})
        assert status == 200, body
        began = time.monotonic()
        status, body = client.request("GET", "/agent")
        assert status == 200, body
        assert json.loads(body)["pid"] == child.process.pid
        # The parent waits 100 ms for the child before it logs a time-out, and
        # then waits on for the first answer; either way it asked the child.
        server = f"http://127.0.0.1:{child_port}"
        assert (f"Forwarding GET /agent to {server}" in parent.output()
                or f"Timeout from {server}/agent, using cached response" in parent.output()), parent.output()[-3000:]

        cached_before = parent.output().count("using cached response")
        forwarded_before = parent.output().count("Forwarding GET /agent")
        status, again = client.request("GET", "/agent")
        within_life = time.monotonic() - began < 0.24
        assert status == 200
        assert json.loads(again)["pid"] == child.process.pid
        # The cache lives 250 ms from its fetch: a second GET within that time
        # is answered from it without asking the child.
        if within_life:
            assert parent.output().count("using cached response") == cached_before + 1
            assert parent.output().count("Forwarding GET /agent") == forwarded_before
    finally:
        child.kill()
