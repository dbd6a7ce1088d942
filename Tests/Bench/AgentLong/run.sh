#!/usr/bin/env bash
# One Agent serves GET /agent for a long run (1,000,000 requests by default,
# ab at concurrency 8, one connection per request) and prints its processor
# time per request for each tenth of the run: a cost that grows as the Agent
# runs shows as a rising column. The main figure is the last tenth against
# the first (goal <= 1.10). The Agent's log of the run (about 300 bytes per
# request) is written inside the work folder and removed at the end.
# Usage: run.sh BUILD_DIR [REQUESTS]
set -euo pipefail
build=$1
requests=${2:-1000000}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-bench-agentlong-XXXXXX")
source "$here/../agent-common.sh"
source "$here/../rounds.sh"
holder_pid=
cleanup() {
  stop_agent
  [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
command -v ab >/dev/null || { echo "ab is missing (apache2-utils)" >&2; exit 1; }

agent_port=$(free_port)
start_agent "$agent_port"
python3 - "$agent_port" "$work/token" <<'PY' &
import http.client, json, os, sys, time
port, out = int(sys.argv[1]), sys.argv[2]
c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
c.request("GET", "/agent", headers={"PID": str(os.getpid())})
token = json.loads(c.getresponse().read())["authorization"]
with open(out + ".tmp", "w") as f:
    f.write(token + "\n")
os.rename(out + ".tmp", out)
time.sleep(86400)
PY
holder_pid=$!
for _ in $(seq 1 100); do [ -s "$work/token" ] && break; sleep 0.1; done
read -r token < "$work/token"

ticks() { awk '{ print $14 + $15 }' "/proc/$agent_pid/stat"; }
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$agent_pid/status"; }
block=$((requests / 10))
echo "GET /agent, $requests requests in tenths of $block, ab at c 8, one connection per request"
printf "%-6s %14s %12s %10s %10s\n" "tenth" "CPU us/req" "requests/s" "failed" "RSS kB"
first= last=
for tenth in $(seq 1 10); do
  t0=$(ticks)
  ab -q -n "$block" -c 8 -H "Authorization: $token" "http://127.0.0.1:$agent_port/agent" > "$work/ab.out" 2>&1 || true
  t1=$(ticks)
  read -r cpu rate failed < <(awk -v t0="$t0" -v t1="$t1" -v hz="$(getconf CLK_TCK)" -v n="$block" '
    /^Requests per second:/ { rate = $4 }
    /^Failed requests:/ { failed += $3 }
    /^Non-2xx responses:/ { failed += $3 }
    /^Complete requests:/ { done = $3 }
    END { if (done < n) failed += n - done
          printf "%.1f %.0f %d\n", 1e6 * (t1 - t0) / hz / n, rate, failed }' "$work/ab.out")
  printf "%-6s %14s %12s %10s %10s\n" "$tenth" "$cpu" "$rate" "$failed" "$(rss)"
  [ -z "$first" ] && first=$cpu
  last=$cpu
  # The log would grow by hundreds of megabytes over the run: emptied each tenth.
  for log in "$agent_logs"/Agent-*.log; do [ -f "$log" ] && : > "$log"; done
done
echo "CPU per request, last tenth / first: $(ratio "$last" "$first") (goal <= 1.10)"
