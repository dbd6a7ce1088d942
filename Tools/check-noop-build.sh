#!/usr/bin/env bash
# Fails when a build tree that is up to date has work to do after the
# configure every `make run` starts with: a configure that rewrites a file
# the build reads, or a step whose output never settles, costs each later
# run a rebuild.
# usage: check-noop-build.sh <build folder>
set -euo pipefail
build=${1:?usage: check-noop-build.sh <build folder>}
[ -f "$build/CMakeCache.txt" ] || { echo "check-noop-build: $build is no configured build tree"; exit 2; }

# Bring the tree up to date first: what the check asks is whether a second
# pass after a configure does anything.
cmake --build "$build" >/dev/null
cmake "$build" >/dev/null
# A real pass, not a dry one: the check of globbed folders runs every time
# and only a real run tells whether it finds anything to configure anew.
log=$(cmake --build "$build" -- -d explain 2>&1)
steps=$(printf '%s\n' "$log" | grep -E '^\[[0-9]+/[0-9]+\]' | grep -v 'Re-checking globbed directories' || true)
if [ -n "$steps" ]; then
  echo "check-noop-build: a build after a repeated configure still ran these steps:"
  printf '%s\n' "$steps" | head -40
  printf '%s\n' "$log" | grep '^ninja explain:' | grep -v -i 'glob' | head -40
  exit 1
fi
echo "check-noop-build: a repeated configure and build do nothing"
