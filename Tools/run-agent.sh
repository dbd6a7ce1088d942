#!/usr/bin/env bash
# Starts the Agent from a build tree in the foreground, in an Agent root
# folder under ./var/ (Ctrl-C stops it through its normal shutdown).
set -euo pipefail
build=${1:-build}
repo=$(cd "$(dirname "$0")/.." && pwd)
bundles="$build/bundles"

agent_folder=$(ls -d "$bundles"/Agent.[0-9]* 2>/dev/null | sort -t. -k2 -n | tail -1 || true)
if [ -z "$agent_folder" ] || [ ! -x "$agent_folder/Agent.app/Contents/MacOS/Agent" ]; then
  echo "run-agent: no Agent bundle under $bundles; build first (make run does)." >&2
  exit 1
fi
version_name=$(basename "$agent_folder")

var="$repo/var"
root="$var/Agent"
mkdir -p "$root" "$var/users" "$var/run"
chmod 700 "$var/run"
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

"$root/$version_name/Agent.app/Contents/MacOS/Agent" --autoclosedelay=604800 "$@" &
agent=$!
interrupted=0
# A background job ignores the terminal's SIGINT: pass Ctrl-C on as SIGTERM.
trap 'interrupted=1; kill -TERM $agent 2>/dev/null || true' INT TERM

for _ in $(seq 1 100); do
  if grep -qs . "$root/Agent.dat" && [ "$root/Agent.dat" -nt "$root/$version_name/Agent.app" ]; then break; fi
  kill -0 "$agent" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$agent" 2>/dev/null && [ -s "$root/Agent.dat" ]; then
  port=$(cat "$root/Agent.dat")
  echo
  echo "The Agent runs from $root/$version_name on port $port (Ctrl-C stops it)."
  echo "Ask it who it is (a token in the answer lives as long as the process that asked):"
  echo "  curl -s -H \"PID: \$\$\" http://127.0.0.1:$port/agent"
  echo
fi
status=0
wait "$agent" || status=$?
# A Ctrl-C interrupts the first wait; the second one collects the Agent's status.
if [ "$interrupted" = 1 ]; then
  status=0
  wait "$agent" || status=$?
fi
echo "The Agent ended with status $status."
exit "$status"
