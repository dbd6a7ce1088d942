"""An answered change survives a kill -9 that follows its answer at once.

Seeded rounds: each starts the Agent on the same root folder, posts a few
random option changes, kills the Agent the moment the last answer arrived,
and reads "agent.db" as the next start would. TARNWELL_STRESS_KILLS and
TARNWELL_STRESS_SEED set the rounds and the seed (`make stress` runs many).
"""
import json
import os
import random
import signal

from conftest import AgentClient, AgentProcess

OPTIONS = ("p2penable", "ignorespeedtest")


def stored_options(root):
    entry = json.loads(root.database.read_text())["/option"]
    fields = entry["resource"]["optionroot"]
    return {name: fields[name] for name in OPTIONS}


def test_an_answered_option_is_on_disk_when_the_agent_is_killed(agent_root):
    kills = int(os.environ.get("TARNWELL_STRESS_KILLS", "60"))
    seed = int(os.environ.get("TARNWELL_STRESS_SEED", "36"))
    chance = random.Random(seed)
    answered = None
    for round_number in range(kills):
        agent = AgentProcess(agent_root, ["--autoclosedelay=600"]).start()
        try:
            client = AgentClient(agent.port)
            client.introduce()
            if answered is not None:
                assert client.get_json("/option") == answered, f"round {round_number}, seed {seed}"
            for _ in range(chance.randint(1, 4)):
                wanted = {name: chance.random() < 0.5 for name in OPTIONS}
                status, body = client.request("POST", "/option", body=wanted)
                assert status == 200, body
                answered = wanted
            agent.process.send_signal(signal.SIGKILL)
            agent.process.wait(timeout=60)
        finally:
            agent.kill()
        assert stored_options(agent_root) == answered, f"round {round_number}, seed {seed}"
