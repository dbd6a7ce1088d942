#!/usr/bin/env python3
"""A minimal client of a running Agent.

The Agent gives a token to the process that introduces itself (GET /agent
with a PID header) and accepts it only from that process while it lives, so
the introduction and the request must come from one process: this one.

    python3 Tools/agent-client.py PORT [PATH [METHOD [JSON_BODY]]]

prints the Agent's answer to the introduction and then the status and body
of the request (default: GET /), the token masked in both as the Agent's own
logs mask it.
"""
import http.client
import json
import os
import re
import sys

MASK = "********"
SECRET_MEMBER = re.compile(r'("authorization"\s*:\s*)("(?:\\.|[^"\\])*"|[^,}\]\s]+)', re.IGNORECASE)


def call(port, method, path, headers, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        return response.status, response.read().decode("utf-8", "replace")
    finally:
        connection.close()


def masked(text, token):
    """The text as it may be shown: every "authorization" member's value and
    the token wherever it stands (either case) become asterisks."""
    text = SECRET_MEMBER.sub(lambda found: found.group(1) + (f'"{MASK}"' if found.group(2)[0] == '"' else MASK), text)
    return re.sub(re.escape(token), MASK, text, flags=re.IGNORECASE) if token else text


def main(argv):
    if len(argv) < 2 or not argv[1].isdigit():
        sys.stderr.write(__doc__)
        return 2
    port = int(argv[1])
    path = argv[2] if len(argv) > 2 else "/"
    method = argv[3].upper() if len(argv) > 3 else "GET"
    body = argv[4] if len(argv) > 4 else None

    try:
        status, text = call(port, "GET", "/agent", {"PID": str(os.getpid())})
    except (OSError, http.client.HTTPException) as error:
        reason = getattr(error, "strerror", None) or error
        print(f"no Agent answers on 127.0.0.1:{port} ({reason})", file=sys.stderr)
        return 1
    if status != 200:
        print(f"introduction refused: {status}", file=sys.stderr)
        return 1
    agent = json.loads(text)
    token = agent.get("authorization", "")
    print("GET /agent ->", masked(json.dumps(agent, indent=1), token))

    headers = {"Authorization": token} if token else {}
    status, text = call(port, method, path, headers, body)
    print(f"{method} {path} -> {status}")
    print(masked(text, token))
    return 0 if status < 400 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
