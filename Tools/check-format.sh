#!/usr/bin/env bash
# Fails when clang-format would change a tracked C or C++ file: the tree is
# formatted whole by .clang-format, so every changed line must keep it so.
# usage: check-format.sh [repository root] [parallel jobs]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
jobs=${2:-4}
command -v clang-format >/dev/null || { echo "check-format: clang-format is missing (Tools/install-deps.sh)"; exit 2; }

# --dry-run --Werror reports each change as "file:line:col: error: ..." and
# fails; xargs fails when any of its runs did.
status=0
report=$(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' |
  xargs -0 -r -n 40 -P "$jobs" clang-format --dry-run --Werror --style=file 2>&1) || status=$?
if [ "$status" -ne 0 ]; then
  files=$(printf '%s\n' "$report" | sed -n 's/^\([^ :][^:]*\):[0-9]*:[0-9]*: error:.*/\1/p' | sort -u)
  echo "check-format: clang-format would change these files (run clang-format -i on them):"
  printf '%s\n' "${files:-$report}"
  exit 1
fi
echo "check-format: every tracked C and C++ file is formatted"
