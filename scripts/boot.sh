#!/usr/bin/env bash
# Builds the simulator build and the images, and runs one simulated boot of
# both modules on the built-in default board, printing what happened.
# Arguments go to `pei-sim run` (a scenario file, --boot-mode, --set
# key=value, --trace ..., --engine image to run the shipped PE32 images).
# Paths in them are taken from the folder it is called from, as any command
# takes them: the build runs in the repository, the boot where you are.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
(
  cd "$root"
  scripts/install-deps.sh
  cmake --preset sim >/dev/null
  cmake --build --preset sim --target pei-sim >/dev/null
  # The images, for --engine image.
  [[ -f build/target/CMakeCache.txt ]] || cmake --preset target >/dev/null
  cmake --build --preset target >/dev/null
)
exec "$root/build/sim/tools/pei-sim/pei-sim" run "$@"
