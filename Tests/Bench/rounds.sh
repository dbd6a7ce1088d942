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

# measure LOG COMMAND...: runs the command as one timed process, its output
# into LOG, and prints "wall cpu peak": wall seconds, user + system seconds
# of it and every process it waited for, and the largest resident memory
# among them in KiB. Fails, showing LOG, when the command fails.
measure() {
  local log=$1 t0 t1
  shift
  t0=$(now)
  /usr/bin/time -f '%U %S %M' -o "$log.time" "$@" >"$log" 2>&1 || { cat "$log" >&2; return 1; }
  t1=$(now)
  awk -v wall="$(seconds_between "$t0" "$t1")" '{ printf "%s %.2f %d\n", wall, $1 + $2, $3 }' "$log.time"
}
