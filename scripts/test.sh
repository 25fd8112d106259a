#!/usr/bin/env bash
# Builds the simulator build and runs every test. Extra arguments go to ctest
# (for example: -L slow, -LE slow, -R Mailbox).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset sim >/dev/null
cmake --build --preset sim
ctest --preset sim --no-tests=error --output-on-failure "$@"
