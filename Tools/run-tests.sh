#!/usr/bin/env bash
# Runs every test of a build tree; a test that fails is run once more, so a
# single unlucky schedule on a loaded machine is told apart from a fault that
# shows every time. Tests that passed only on that second run are listed at
# the end: they are flaky and want mending. The exit status is ctest's.
set -uo pipefail
build=${1:?usage: run-tests.sh BUILD_DIR [JOBS]}
jobs=${2:-$(nproc)}
log="$build/Testing/run-tests.log"
mkdir -p "$build/Testing"

(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2) 2>&1 | tee "$log"
status=${PIPESTATUS[0]}

# "1/3 Test #1: name ....***Failed" on the first run, "Test #1: name ... Passed" on the second.
retried=$(awk '
  match($0, /Test +#[0-9]+: [^ ]+ \.+/) {
    split(substr($0, RSTART, RLENGTH), part, " ")
    name = part[3]
    if ($0 ~ /\*\*\*/) failed[name] = 1
    else if ($0 ~ / Passed /) passed[name] = 1
  }
  END { for (name in failed) if (name in passed) print name }
' "$log" | sort)
if [ -n "$retried" ]; then
  echo
  echo "Passed only when run again (flaky, to be mended):"
  echo "$retried" | sed 's/^/  /'
fi
exit "$status"
