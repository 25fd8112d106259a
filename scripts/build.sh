#!/usr/bin/env bash
# Builds the simulator build and the target build from the repository root
# (configuring each the first time), then checks both PEI module images
# with pe_check. Build output goes to build/<preset>.log and is shown only
# when a step fails. Exit status is non-zero on any failure.
#
#   scripts/build.sh
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
mkdir -p build

# run LOG DESCRIPTION COMMAND...: runs the command with its output in LOG;
# on failure prints the end of LOG and stops.
run() {
  local log=$1 what=$2
  shift 2
  if ! "$@" >>"$log" 2>&1; then
    echo "build.sh: $what failed; end of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

for preset in sim target; do
  log=build/$preset.log
  : >"$log"
  if [[ ! -f build/$preset/CMakeCache.txt ]]; then
    run "$log" "configuring the $preset build" cmake --preset "$preset"
  fi
  run "$log" "the $preset build" cmake --build --preset "$preset"
  echo "build.sh: $preset build done"
done

pe_check=build/sim/tools/pe_check/pe_check
# The series cache byte is DKelInitPei's only writable datum: one section
# alignment unit (4 bytes). RscRouterPei writes nothing in its image.
status=0
for check in "DKelInitPei 4" "RscRouterPei 0"; do
  read -r image limit <<<"$check"
  if ! "$pe_check" --max-writable "$limit" "build/target/images/$image.efi"; then
    status=1
  fi
done
if [[ $status -ne 0 ]]; then
  echo "build.sh: an image failed its checks" >&2
  exit 1
fi
echo "build.sh: both images pass"
