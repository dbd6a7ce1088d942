#!/usr/bin/env bash
# Starts the Agent, lets it settle, then counts over 60 s how often its
# threads were woken (the run counts of /proc/<pid>/task/*/schedstat) and how
# much processor time its threads used (the same files), beside the goal for an idle
# service: at most 10 wake-ups per second and under 0.2 % of a core.
# Usage: run.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=$1
window=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-bench-idle-XXXXXX")
source "$here/../agent-common.sh"
trap 'stop_agent; rm -rf "$work"' EXIT

start_agent "$(free_port)"
sleep 5  # start-up work (the database, the first timers) is not idleness

# "tid runs nanoseconds" for every live thread; a thread that ends inside the window
# keeps its runs until its last sample.
sample_runs() {
  for task in /proc/"$agent_pid"/task/*; do
    [ -r "$task/schedstat" ] || continue
    printf '%s %s\n' "$(basename "$task")" "$(awk '{ print $3, $1 }' "$task/schedstat" 2>/dev/null || echo 0 0)"
  done
}
sample_runs > "$work/runs.0"
t0=$(date +%s.%N)
# Sampled each second, so threads that come and go are counted too.
for _ in $(seq 1 "$window"); do
  sleep 1
  sample_runs > "$work/runs.now"
  cat "$work/runs.now" >> "$work/runs.all"
done
t1=$(date +%s.%N)
kill -0 "$agent_pid" 2>/dev/null || { echo "the Agent ended during the window" >&2; exit 1; }
threads=$(wc -l < "$work/runs.now")

awk -v t0="$t0" -v t1="$t1" \
    -v threads="$threads" '
  FNR == NR { first[$1] = $2; firstNs[$1] = $3; next }   # at the start
  { last[$1] = $2; lastNs[$1] = $3 }                      # the latest sample of each thread
  END {
    for (tid in last) {
      wakes += last[tid] - (tid in first ? first[tid] : 0)
      ns += lastNs[tid] - (tid in first ? firstNs[tid] : 0)
    }
    span = t1 - t0
    rate = wakes / span
    cpu = 100 * ns / 1e9 / span
    printf "idle Agent over %.0f s, %d threads\n", span, threads
    printf "  wake-ups: %8.2f /s   goal  <= 10 /s    ratio to goal %.3f\n", rate, rate / 10
    printf "  CPU:      %8.3f %%    goal  <  0.2 %%   ratio to goal %.3f\n", cpu, cpu / 0.2
  }' "$work/runs.0" "$work/runs.all"
