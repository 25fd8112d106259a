#!/usr/bin/env bash
# Builds the simulator build and the images, and runs one simulated boot of
# both modules on the built-in default board, printing what happened.
# Arguments go to `pei-sim run` (a scenario file, --boot-mode, --set
# key=value, --trace ..., --engine image to run the shipped PE32 images).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset sim >/dev/null
cmake --build --preset sim --target pei-sim >/dev/null
# The images, for --engine image.
[[ -f build/target/CMakeCache.txt ]] || cmake --preset target >/dev/null
cmake --build --preset target >/dev/null
exec build/sim/tools/pei-sim/pei-sim run "$@"
