#!/bin/bash
# Builds the fuzz targets as libFuzzer programs with clang in build-fuzz/ and
# runs each for the given number of seconds (default 60), starting from its
# seed corpus (make-seeds.sh) and reproducers. Every other build replays the
# same inputs under CTest. The targets are those the build declares; one
# without seeds, or seeds of a target the build does not declare, is an
# error.   Tests/Fuzz/run.sh [seconds] [target...]
#
# With --coverage instead of seconds, each target only replays its seeds and
# reproducers and prints what they reach: per source file of the tree that
# they enter, the functions and edges covered (README.md keeps the figures).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
shift || true
coverage=false
if [ "$seconds" = "--coverage" ]; then coverage=true; fi
work=$root/build-fuzz
fuzz=$root/Tests/Fuzz
# Each entry of _fuzz_targets in Tests/Fuzz/CMakeLists.txt starts with the target's name.
declared=$(sed -n '/^set(_fuzz_targets/,/)$/p' "$fuzz/CMakeLists.txt" | grep -o '"[a-z0-9_]*_fuzz ' | tr -d '" ')
[ -n "$declared" ] || { echo "run.sh: no fuzz targets found in $fuzz/CMakeLists.txt" >&2; exit 1; }
for source in "$fuzz"/*Fuzz.cpp; do
  grep -q " $(basename "$source") " <<<"$(sed -n '/^set(_fuzz_targets/,/)$/p' "$fuzz/CMakeLists.txt")" ||
    { echo "run.sh: $(basename "$source") is no declared fuzz target" >&2; exit 1; }
done
targets=${*:-$declared}
for target in $targets; do
  grep -qx "$target" <<<"$declared" || { echo "run.sh: unknown fuzz target $target" >&2; exit 1; }
done
cmake -S "$root" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTARNWELL_SANITIZE=address,undefined -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DTARNWELL_FUZZ=ON >/dev/null
cmake --build "$work" -j 6 --target $targets
bash "$fuzz/make-seeds.sh" "$work/fuzz-seeds"
seeded=$(find "$work/fuzz-seeds" -mindepth 1 -maxdepth 1 -type d ! -name work -printf '%f\n' | sort)
if [ "$seeded" != "$(sort <<<"$declared")" ]; then
  echo "run.sh: the seed folders do not match the declared targets:" >&2
  diff <(sort <<<"$declared") <(echo "$seeded") >&2 || true
  exit 1
fi
export LSAN_OPTIONS=suppressions=$fuzz/lsan.supp
for target in $targets; do
  corpus=$work/fuzz-seeds/$target
  [ -n "$(ls -A "$corpus")" ] || { echo "run.sh: $target has no seeds" >&2; exit 1; }
  reproducers=$fuzz/Reproducers/$target
  [ -d "$reproducers" ] && cp "$reproducers"/* "$corpus"/
  if $coverage; then
    echo "$target: what its seeds reach (functions, edges covered)"
    "$work/Tests/Fuzz/$target" -runs=0 -print_coverage=1 -close_fd_mask=1 "$corpus" 2>&1 >/dev/null | awk -v root="$root/" '
      /^(COVERED|UNCOVERED)_FUNC:/ {
        file = $NF; sub(/:[0-9]+$/, "", file)
        if (index(file, root) != 1 || file ~ /\/Tests\//) next
        sub(root, "", file)
        sub(/^build-fuzz\/(\.\.|facades\/[^\/]*)\//, "", file)
        split($5, e, "/")
        funcs[file]++; edges[file] += e[2]; covered_edges[file] += e[1]
        if ($1 == "COVERED_FUNC:") covered[file]++
      }
      END {
        for (f in funcs) if (covered[f] > 0)
          printf "  %-60s %3d/%-3d %5d/%d\n", f, covered[f], funcs[f], covered_edges[f], edges[f]
      }' | sort
  else
    "$work/Tests/Fuzz/$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -close_fd_mask=1 "$corpus" </dev/null
  fi
done
