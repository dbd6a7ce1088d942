#!/usr/bin/env bash
# Runs the tests of a build tree; a test that fails is run once more, so a
# single unlucky schedule on a loaded machine is told apart from a fault that
# shows every time. Tests that passed only on that second run are listed at
# the end: they are flaky and want mending. The exit status is ctest's.
#
# ctest's whole output goes to BUILD_DIR/Testing/run-tests<-LABEL>.log; the
# terminal gets what a reader wants on 80 columns: every line but those of
# tests starting and passing (a failure comes with its output), a progress
# line every 200 tests and ctest's closing summary.
#
# usage: run-tests.sh BUILD_DIR [JOBS] [-L LABEL]
set -uo pipefail
build=${1:?usage: run-tests.sh BUILD_DIR [JOBS] [-L LABEL]}
jobs=${2:-$(nproc)}
shift $(( $# < 2 ? $# : 2 ))
label=""
if [ "${1:-}" = "-L" ]; then label=${2:?-L wants a label}; fi
log="$build/Testing/run-tests${label:+-$label}.log"
mkdir -p "$build/Testing"
# Made before tail follows it: a tail that came first would find no file.
: >"$log"

echo "Running the tests of $build${label:+ labelled $label} (the whole output: $log)"
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2 ${label:+-L "$label"}) >"$log" 2>&1 &
ctest_pid=$!
# Squeezes ctest's padding of names with dots, prints failures and their
# output as they come, and a progress line now and then.
tail -n +1 --pid="$ctest_pid" -F "$log" 2>/dev/null | awk '
  { gsub(/ \.\.\.+ */, " ") }
  /^ *[0-9]+\/[0-9]+ Test +#[0-9]+:.* Passed / {
    split($1, count, "/")
    if (count[1] % 200 == 0) { printf "  %s of %s tests done\n", count[1], count[2]; fflush() }
    next
  }
  /^ *Start +[0-9]+:/ { next }
  { print; fflush() }
'
wait "$ctest_pid"
status=$?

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
# Why each skipped test was skipped: GoogleTest's message follows its
# "Skipped" line, pytest's summary (-rs) has one "SKIPPED" line per test.
skipped=$(awk '
  /^[0-9]+\/[0-9]+ Test: / { test = $3 }
  reason { print "  " test ": " $0; reason = 0; next }
  /: Skipped$/ { reason = 1 }
  /^SKIPPED \[/ { sub(/^SKIPPED \[[0-9]+\] /, ""); print "  " test ": " $0 }
' "$build/Testing/Temporary/LastTest.log" 2>/dev/null | sort -u)
if [ -n "$skipped" ]; then
  echo
  echo "Skipped, and why:"
  echo "$skipped"
fi
if [ -n "$retried" ]; then
  echo
  echo "Passed only when run again (flaky, to be mended):"
  echo "$retried" | sed 's/^/  /'
fi
exit "$status"
