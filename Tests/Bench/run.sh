#!/usr/bin/env bash
# Builds an optimised tree in build-bench/ and runs every benchmark, or only the
# ones named: Tests/Bench/run.sh [Name ...]. Each Tests/Bench/<Name>/run.sh gets
# the build folder as its argument and prints its figures beside its peer's.
# BENCH_BUILD=<folder> runs them from a tree already built instead (its
# benchmark and Agent targets built); ROUNDS sets the rounds of each.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ -n "${BENCH_BUILD:-}" ]; then
  build=$(cd "$BENCH_BUILD" && pwd)
else
  build=$root/build-bench
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$(nproc)"
fi
for script in "$root"/Tests/Bench/*/run.sh; do
  name=$(basename "$(dirname "$script")")
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
  echo "== $name"
  bash "$script" "$build"
done
