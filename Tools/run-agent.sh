#!/usr/bin/env bash
# Starts the main job (the Agent) from a build tree.
set -euo pipefail
build=${1:-build}
if [ ! -d "$build/bundles" ]; then
  echo "The Agent program is not built yet: this tree builds the core library and its tests only."
  echo "Run 'make test' to build and test what exists."
  exit 0
fi
