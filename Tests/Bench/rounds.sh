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
