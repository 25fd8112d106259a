#!/usr/bin/env bash
# Builds the simulator build and runs one simulated boot of both modules on
# the built-in default board, printing what happened. Arguments go to
# `pei-sim run` (a scenario file, --boot-mode, --set key=value, --trace ...).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset sim >/dev/null
cmake --build --preset sim --target pei-sim >/dev/null
exec build/sim/tools/pei-sim/pei-sim run "$@"
