#!/usr/bin/env bash
# Serves the same request from the Agent and from nginx (one worker, access
# log on, both on 127.0.0.1) under ab at concurrency 1, 8 and 32, and prints
# each one's rate, processor time per request, failures and longest request,
# with the Agent's figure as a ratio of nginx's. The Agent answers GET /agent
# with a token held by a live client; nginx serves a file of the same size.
# Usage: [ROUNDS=3] run.sh BUILD_DIR [REQUESTS]
set -euo pipefail
build=$1
requests=${2:-20000}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-bench-agent-XXXXXX")
source "$here/../agent-common.sh"
nginx_pid=
holder_pid=
cleanup() {
  stop_agent
  [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill -QUIT "$nginx_pid" 2>/dev/null && sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT
command -v ab >/dev/null || { echo "ab is missing (apache2-utils)" >&2; exit 1; }
[ -x /usr/sbin/nginx ] || { echo "nginx is missing (nginx-light)" >&2; exit 1; }

agent_port=$(free_port)
start_agent "$agent_port"

# The token's holder: introduces itself, writes the token and the answer's
# size, and lives until the end, so the token stays valid.
python3 - "$agent_port" "$work/token" <<'PY' &
import http.client, json, os, sys, time
port, out = int(sys.argv[1]), sys.argv[2]
c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
c.request("GET", "/agent", headers={"PID": str(os.getpid())})
token = json.loads(c.getresponse().read())["authorization"]
c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
c.request("GET", "/agent", headers={"Authorization": token})
size = len(c.getresponse().read())
with open(out + ".tmp", "w") as f:
    f.write("%s %d\n" % (token, size))
os.rename(out + ".tmp", out)
time.sleep(86400)
PY
holder_pid=$!
for _ in $(seq 1 100); do [ -s "$work/token" ] && break; sleep 0.1; done
read -r token size < "$work/token"

# nginx: one worker in the foreground, everything inside the work folder.
nginx_port=$(free_port)
mkdir -p "$work/www" "$work/nginx"
head -c "$size" /dev/zero | tr '\0' 'x' > "$work/www/agent"
# Run as root, nginx's worker would drop to "nobody": keep it the caller.
[ "$(id -u)" = 0 ] && user_line="user root;" || user_line=
cat > "$work/nginx/nginx.conf" <<CONF
$user_line
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$nginx_port; root $work/www; }
}
CONF
/usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/start.err" &
nginx_pid=$!
for _ in $(seq 1 100); do
  curl -sf "http://127.0.0.1:$nginx_port/agent" -o /dev/null && break
  sleep 0.1
done

# Processor ticks of a process and its children's (nginx's worker).
ticks() {
  local total=0 pid
  for pid in "$@" $(pgrep -P "$1" 2>/dev/null || true); do
    total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat")))
  done
  echo "$total"
}

# run_ab NAME PID CONCURRENCY URL [HEADER]: "rate cpu_us_per_request failed longest_ms"
# for $requests requests.
run_ab() {
  local pid=$2 concurrency=$3 url=$4 out=$work/ab.out t0 t1
  shift 4
  t0=$(ticks "$pid")
  ab -q -n "$requests" -c "$concurrency" "$@" "$url" > "$out" 2>&1 || true
  t1=$(ticks "$pid")
  awk -v t0="$t0" -v t1="$t1" -v hz="$(getconf CLK_TCK)" -v n="$requests" '
    /^Requests per second:/ { rate = $4 }
    /^Failed requests:/ { failed += $3 }
    /^Non-2xx responses:/ { failed += $3 }
    /^Complete requests:/ { done = $3 }
    /longest request/ { longest = $2 }
    END { if (done < n) failed += n - done
          printf "%s %s %d %s\n", rate, 1e6 * (t1 - t0) / hz / n, failed, longest }' "$out"
}

ab -q -n 1000 -c 8 -H "Authorization: $token" "http://127.0.0.1:$agent_port/agent" >/dev/null 2>&1 || true
ab -q -n 1000 -c 8 "http://127.0.0.1:$nginx_port/agent" >/dev/null 2>&1 || true

echo "GET /agent, $size-byte answer, $requests requests per run, best of ${ROUNDS:-3}, one connection per request"
printf "%-4s %-7s %12s %14s %8s %12s\n" "c" "server" "requests/s" "CPU us/req" "failed" "longest ms"
# The best of `rounds` runs, alternating the two servers, so a burst of other
# work on a shared machine does not decide the figure: "rate cpu failed longest",
# failures summed over all runs.
best_of() {
  local best="0 0 0 0" failed=0 run
  for _ in $(seq 1 "$rounds"); do
    run=$(run_ab "$@")
    failed=$((failed + $(echo "$run" | awk '{ print $3 }')))
    best=$(printf '%s\n%s\n' "$best" "$run" | sort -k1,1 -g | tail -1)
  done
  echo "$best" | awk -v f="$failed" '{ print $1, $2, f, $4 }'
}
rounds=${ROUNDS:-3}

for c in 1 8 32; do
  read -r ar acpu afail along < <(best_of agent "$agent_pid" "$c" "http://127.0.0.1:$agent_port/agent" \
                                    -H "Authorization: $token")
  read -r nr ncpu nfail nlong < <(best_of nginx "$nginx_pid" "$c" "http://127.0.0.1:$nginx_port/agent")
  [ "$c" = 8 ] && live8=$acpu
  printf "%-4s %-7s %12.0f %14.1f %8d %12s\n" "$c" "Agent" "$ar" "$acpu" "$afail" "$along"
  printf "%-4s %-7s %12.0f %14.1f %8d %12s\n" "" "nginx" "$nr" "$ncpu" "$nfail" "$nlong"
  awk -v ar="$ar" -v nr="$nr" -v ac="$acpu" -v nc="$ncpu" 'BEGIN {
    printf "     ratio   rate %.2f (goal >= 0.9)   CPU per request %.2f (goal <= 1.5)\n", ar / nr, ac / nc }'
done

# A client that comes back with the token of a process that has ended: it
# is given the same token in its place each time, found without a scan of
# every process.
stale=$(python3 - "$agent_port" <<'PY'
import http.client, json, os, sys
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=30)
c.request("GET", "/agent", headers={"PID": str(os.getpid())})
print(json.loads(c.getresponse().read())["authorization"])
PY
)
stale_requests=2000
read -r sr scpu sfail slong < <(requests=$stale_requests run_ab agent "$agent_pid" 8 \
                                 "http://127.0.0.1:$agent_port/agent" -H "Authorization: $stale")
printf "stale token, c 8, %d requests: %.0f requests/s, CPU %.1f us/req (%.2f x a live token's at c 8), %d failed\n" \
  "$stale_requests" "$sr" "$scpu" "$(awk -v s="$scpu" -v l="$live8" 'BEGIN { print s / l }')" "$sfail"
