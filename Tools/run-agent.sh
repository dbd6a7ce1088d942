#!/usr/bin/env bash
# Starts the Agent from a build tree in the foreground, in an Agent root
# folder under ./var/ or $TARNWELL_RUN_DIR (Ctrl-C stops it through its
# normal shutdown).
# Usage: run-agent.sh [BUILD_DIR [AGENT_OPTIONS...]]; one Agent at a time per
# checkout.
set -euo pipefail
build=${1:-build}
[ $# -gt 0 ] && shift
repo=$(cd "$(dirname "$0")/.." && pwd)
bundles="$build/bundles"

agent_folder=$(ls -d "$bundles"/Agent.[0-9]* 2>/dev/null | sort -t. -k2 -n | tail -1 || true)
if [ -z "$agent_folder" ] || [ ! -x "$agent_folder/Agent.app/Contents/MacOS/Agent" ]; then
  echo "run-agent: no Agent bundle under $bundles; build first (make run does)." >&2
  exit 1
fi
version_name=$(basename "$agent_folder")

var=${TARNWELL_RUN_DIR:-$repo/var}
root="$var/Agent"
mkdir -p "$root" "$var/users" "$var/run"
chmod 700 "$var/run"

# Held as long as the Agent runs (it inherits the descriptor): a second run
# would share its database and replace its running program.
exec 9>"$var/run-agent.lock"
if ! flock -n 9; then
  echo "run-agent: an Agent started by make run still runs from $root; stop it first (Ctrl-C in its terminal)." >&2
  exit 1
fi

# The Agent's root folder: its version folder and, when built, the Selector.
rm -rf "$root/$version_name/Agent.app"
mkdir -p "$root/$version_name"
cp -a "$agent_folder/Agent.app" "$root/$version_name/"
if [ -d "$bundles/Agent.app" ]; then
  rm -rf "$root/Agent.app"
  cp -a "$bundles/Agent.app" "$root/"
fi

export TARNWELL_USERS_DIR="$var/users"
export TARNWELL_TMP_DIR="$var/run"

# A week's auto-close delay unless the options name their own: the Agent
# keeps the first of a repeated option, and the user's choice wins.
options=("$@")
case " $* " in
  *" --autoclosedelay="*) ;;
  *) options=(--autoclosedelay=604800 "$@") ;;
esac

# The Agent's standard output goes to the terminal and to a file, where the
# port it started on is read (Agent.dat may still hold an earlier run's).
# The copier ignores the terminal's Ctrl-C, so the Agent's last lines still
# reach both while it shuts down. The stamp tells this run's shutdown log
# from an earlier run's.
output="$var/run/agent-output.txt"
stamp="$var/run/agent-started"
: > "$output"
: > "$stamp"
"$root/$version_name/Agent.app/Contents/MacOS/Agent" "${options[@]}" > >(trap '' INT; exec tee "$output") 2>&1 &
agent=$!
# The Agent gets the terminal's Ctrl-C itself; it is passed on as SIGTERM
# too, for a stop sent to this script alone (the Agent shuts down once).
trap 'caught=1; kill -TERM $agent 2>/dev/null || true' INT TERM

port=
for _ in $(seq 1 300); do
  port=$(sed -n 's/.*Agent started on port #\([0-9][0-9]*\).*/\1/p' "$output" | head -1)
  [ -n "$port" ] && break
  kill -0 "$agent" 2>/dev/null || break
  sleep 0.1
done
if [ -n "$port" ] && kill -0 "$agent" 2>/dev/null; then
  echo
  echo "The Agent runs from $root/$version_name on port $port (Ctrl-C stops it)."
  echo "Logs: $root/$version_name/Logs/Agent-<time>.log and AgentErrors-<time>.log;"
  echo "the shutdown steps: $root/$version_name/Shutdown-<time>.log."
  echo "Ask it who it is: python3 $repo/Tools/agent-client.py $port"
  echo
fi
# A trapped Ctrl-C ends a wait early with the signal's status; the Agent's
# own status is the one a wait gives that no signal cut short (bash keeps it
# once the Agent has ended).
while :; do
  caught=0
  status=0
  wait "$agent" || status=$?
  [ "$caught" = 1 ] || break
done
# The shutdown's own steps are in its log, not on standard output; only a
# log this run wrote is shown.
shutdown_log=$(find "$root/$version_name" -maxdepth 1 -name 'Shutdown-*.log' -newer "$stamp" -printf '%T@ %p\n' 2>/dev/null |
  sort -n | tail -1 | cut -d' ' -f2- || true)
if [ -n "$shutdown_log" ]; then
  echo "The shutdown, from $shutdown_log:"
  grep -v -e '^#' -e '^$' "$shutdown_log" | tail -20 || true
fi
echo "The Agent ended with status $status."
exit "$status"
