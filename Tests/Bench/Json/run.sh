#!/usr/bin/env bash
# Tests/Bench/Json/run.sh <build folder>: read and write speed of the JSON
# library beside RapidJSON's on the same texts, and the reader's peak memory.
# Arguments: [ROUNDS [SMALL_MB LARGE_MB]] (5, 5 and 50); ROUNDS=<n> in the
# environment sets the rounds when no arguments are given.
set -euo pipefail
if [ $# -lt 2 ] && [ -n "${ROUNDS:-}" ]; then set -- "$1" "$ROUNDS"; fi
exec "$1/Tests/Bench/Json/json_bench" "${@:2}"
