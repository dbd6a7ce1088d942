# shellcheck shell=bash
# Shared by the benchmarks (sourced, not run): wall-clock time and the spread
# of a ratio over rounds, so every comparison prints min/median/max the same way.

now() { date +%s.%N; }

# seconds_between T0 T1
seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", b - a }'; }

# ratio A B: A / B
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f\n", (b > 0 ? a / b : 0) }'; }

# spread VALUE...: "min median max" of the values.
spread() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%.2f %.2f %.2f\n", v[1], m, v[NR] }'
}

# print_spread LABEL VALUE...: one labelled line of min/median/max over the rounds.
print_spread() {
  local label=$1 lo mid hi
  shift
  read -r lo mid hi < <(spread "$@")
  printf "%-52s min %6s  median %6s  max %6s  (%d rounds)\n" "$label" "$lo" "$mid" "$hi" "$#"
}

# load: the machine's load average over the last minute, printed with each
# round so that a figure can be read against the load it was taken under.
load() { cut -d' ' -f1 /proc/loadavg; }

# measure LOG COMMAND...: runs the command as one timed process, its output
# into LOG, and prints "wall cpu peak": wall seconds, user + system seconds
# of it and every process it waited for (to the microsecond, so that short
# runs are not lost in 10 ms steps), and the largest resident memory among
# them in KiB. Fails, showing LOG, when the command fails. Needs $build.
measure() {
  local log=$1 t0 t1
  shift
  t0=$(now)
  "$build/Tests/Bench/Rusage/bench_rusage" "$log.time" "$@" >"$log" 2>&1 || { cat "$log" >&2; return 1; }
  t1=$(now)
  awk -v wall="$(seconds_between "$t0" "$t1")" '{ printf "%s %.4f %d\n", wall, $1 + $2, $3 }' "$log.time"
}

# BUSY_DISK=MB (a rate in MB/s) makes the disk busy for the sides of every
# round alike: busy_disk_start FOLDER starts a steady writer beside them
# (direct writes of 1 MiB to a 64 MiB file in FOLDER, rewritten in a loop,
# about MB of them a second); busy_disk_stop ends it. disk_state prints
# "busy (N MB/s)" or "idle" for the figures' heading.
busy_pid=
busy_disk_start() {
  [ -n "${BUSY_DISK:-}" ] || return 0
  local file=$1/busy-disk.bin pause
  pause=$(awk -v r="$BUSY_DISK" 'BEGIN { printf "%.4f", 1 / r }')
  (
    trap 'exit 0' TERM
    while :; do
      for block in $(seq 0 63); do
        dd if=/dev/zero of="$file" bs=1M count=1 seek="$block" oflag=direct conv=notrunc status=none
        sleep "$pause"
      done
    done
  ) &
  busy_pid=$!
}
busy_disk_stop() {
  [ -n "$busy_pid" ] || return 0
  kill "$busy_pid" 2>/dev/null || true
  wait "$busy_pid" 2>/dev/null || true
  busy_pid=
}
disk_state() { if [ -n "${BUSY_DISK:-}" ]; then echo "busy ($BUSY_DISK MB/s of direct writes beside)"; else echo idle; fi; }
