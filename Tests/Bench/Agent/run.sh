#!/usr/bin/env bash
# Serves the same request from the Agent and from nginx (one worker, access
# log on, both on 127.0.0.1) under ab at each concurrency (1, 8, 32 and 128),
# the two taking turns for several rounds. Prints each one's processor time
# per request (the main figure), rate, failures, longest request and ab's own
# processor time per request, min/median/max of the ratios Agent / nginx, and
# a note where ab used nearly a whole core (then ab, not the server, sets the
# rate). The Agent answers GET /agent with a token held by a live client;
# nginx serves a file of the same size.
# Usage: [ROUNDS=3] [CONCURRENCY="1 8 32 128"] run.sh BUILD_DIR [REQUESTS]
set -euo pipefail
build=$1
requests=${2:-20000}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-bench-agent-XXXXXX")
source "$here/../agent-common.sh"
source "$here/../rounds.sh"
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

# run_ab PID CONCURRENCY URL [HEADER]: "rate server_cpu_us_per_request failed
# longest_ms ab_cpu_us_per_request ab_busy" for $requests requests, ab_busy
# being ab's own processor time over the run's wall time (ab is one thread, so
# near 1 it is ab that sets the rate).
run_ab() {
  local pid=$1 concurrency=$2 url=$3 out=$work/ab.out t0 t1
  shift 3
  t0=$(ticks "$pid")
  local TIMEFORMAT='%R %U %S'
  { time ab -q -n "$requests" -c "$concurrency" "$@" "$url" > "$out" 2>&1 || true; } 2> "$work/ab.time"
  t1=$(ticks "$pid")
  read -r wall user sys < "$work/ab.time"
  awk -v t0="$t0" -v t1="$t1" -v hz="$(getconf CLK_TCK)" -v n="$requests" \
      -v wall="$wall" -v abcpu="$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" '
    /^Requests per second:/ { rate = $4 }
    /^Failed requests:/ { failed += $3 }
    /^Non-2xx responses:/ { failed += $3 }
    /^Complete requests:/ { done = $3 }
    /longest request/ { longest = $2 }
    END { if (done < n) failed += n - done
          printf "%s %s %d %s %.2f %.3f\n", rate + 0, 1e6 * (t1 - t0) / hz / n, failed, longest + 0,
                 1e6 * abcpu / n, (wall > 0 ? abcpu / wall : 0) }' "$out"
}

ab -q -n 1000 -c 8 -H "Authorization: $token" "http://127.0.0.1:$agent_port/agent" >/dev/null 2>&1 || true
ab -q -n 1000 -c 8 "http://127.0.0.1:$nginx_port/agent" >/dev/null 2>&1 || true

rounds=${ROUNDS:-3}
median() { spread "$@" | awk '{ print $2 }'; }
echo "GET /agent, $size-byte answer, $requests requests per run, $rounds rounds taking turns, one connection per request"
echo "main figure: the server's processor time per request (medians of the rounds; ratio Agent / nginx)"
printf "%-4s %-7s %14s %12s %8s %12s %14s\n" "c" "server" "CPU us/req" "requests/s" "failed" "longest ms" "ab CPU us/req"
# side_run SIDE CONCURRENCY: one ab run against the Agent or nginx.
side_run() {
  case $1 in
    Agent) run_ab "$agent_pid" "$2" "http://127.0.0.1:$agent_port/agent" -H "Authorization: $token" ;;
    nginx) run_ab "$nginx_pid" "$2" "http://127.0.0.1:$nginx_port/agent" ;;
  esac
}
for c in ${CONCURRENCY:-1 8 32 128}; do
  declare -A cpu=() rate=() failed=([Agent]=0 [nginx]=0) longest=([Agent]=0 [nginx]=0) abcpu=() abbusy=()
  cpu_ratios=(); rate_ratios=()
  for round in $(seq 1 "$rounds"); do
    if [ $((round % 2)) = 1 ]; then order="Agent nginx"; else order="nginx Agent"; fi
    declare -A this=()
    for side in $order; do
      read -r r u f l a b < <(side_run "$side" "$c")
      this[$side]="$r $u"
      cpu[$side]+=" $u"; rate[$side]+=" $r"; abcpu[$side]+=" $a"; abbusy[$side]+=" $b"
      failed[$side]=$((failed[$side] + f))
      longest[$side]=$(awk -v a="${longest[$side]}" -v b="$l" 'BEGIN { print (b > a ? b : a) }')
    done
    read -r ar au <<< "${this[Agent]}"; read -r nr nu <<< "${this[nginx]}"
    cpu_ratios+=("$(ratio "$au" "$nu")"); rate_ratios+=("$(ratio "$ar" "$nr")")
  done
  for side in Agent nginx; do
    # shellcheck disable=SC2086
    printf "%-4s %-7s %14.1f %12.0f %8d %12s %14.1f\n" "$( [ "$side" = Agent ] && echo "$c")" "$side" \
      "$(median ${cpu[$side]})" "$(median ${rate[$side]})" "${failed[$side]}" "${longest[$side]}" \
      "$(median ${abcpu[$side]})"
  done
  [ "$c" = 8 ] && live8=$(median ${cpu[Agent]})
  print_spread "     CPU per request Agent / nginx (goal <= 1.5)" "${cpu_ratios[@]}"
  print_spread "     rate Agent / nginx (goal >= 0.9)" "${rate_ratios[@]}"
  for side in Agent nginx; do
    # shellcheck disable=SC2086
    busy=$(median ${abbusy[$side]})
    if awk -v b="$busy" 'BEGIN { exit !(b >= 0.9) }'; then
      echo "     against $side, ab used $busy of a core: ab itself is the limit, the rate is ab's, not the server's"
    fi
  done
done
live8=${live8:-}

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
read -r sr scpu sfail slong _ < <(requests=$stale_requests run_ab "$agent_pid" 8 \
                                 "http://127.0.0.1:$agent_port/agent" -H "Authorization: $stale")
printf "stale token, c 8, %d requests: %.0f requests/s, CPU %.1f us/req (%.2f x a live token's at c 8), %d failed\n" \
  "$stale_requests" "$sr" "$scpu" "$(awk -v s="$scpu" -v l="$live8" 'BEGIN { print (l > 0 ? s / l : 0) }')" "$sfail"
