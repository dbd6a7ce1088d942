# Shared by the Agent benchmarks (sourced, not run): starts the built Agent
# in a temporary root folder, with its own HOME and XDG folders, and stops it.
# Needs: build (the build folder) and work (a temporary folder) set.

agent_bundle() {
  ls -d "$build"/bundles/Agent.[0-9]* 2>/dev/null | sort -t. -k2 -n | tail -1
}

# start_agent PORT: sets agent_pid once the Agent listens on PORT.
start_agent() {
  local port=$1 bundle version
  bundle=$(agent_bundle)
  [ -n "$bundle" ] || { echo "no Agent bundle under $build/bundles" >&2; return 1; }
  version=$(basename "$bundle")
  mkdir -p "$work/home/run" "$work/root/$version"
  chmod 700 "$work/home/run"
  cp -a "$bundle/Agent.app" "$work/root/$version/"
  agent_exe=$work/root/$version/Agent.app/Contents/MacOS/Agent
  agent_logs=$work/root/$version/Logs
  HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config \
    XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/home/run \
    TARNWELL_USERS_DIR=$work/home/users TARNWELL_TMP_DIR=$work/home/tmp \
    TARNWELL_UPDATE_URL=http://127.0.0.1:9/patch TARNWELL_BETA_UPDATE_URL=http://127.0.0.1:9/beta \
    "$agent_exe" --port="$port" --autoclosedelay=604800 >"$work/agent.out" 2>"$work/agent.err" </dev/null &
  agent_pid=$!
  for _ in $(seq 1 300); do
    grep -q "Agent started on port #$port" "$work/agent.out" 2>/dev/null && return 0
    kill -0 "$agent_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the Agent did not start on port $port:" >&2
  cat "$work/agent.out" "$work/agent.err" >&2
  return 1
}

stop_agent() {
  [ -n "${agent_pid:-}" ] || return 0
  kill -TERM "$agent_pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$agent_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$agent_pid" 2>/dev/null || true
  wait "$agent_pid" 2>/dev/null || true
  agent_pid=
}

# A free loopback port.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
