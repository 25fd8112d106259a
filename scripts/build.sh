#!/usr/bin/env bash
# Builds the simulator build and the target build from the repository root
# (configuring each the first time), then the ROM with both PEI modules as
# TE images (build/target/rom.bin, and each TE image beside its PE32 image
# as build/target/images/NAME.te), checks both modules' PE32 and TE
# images with pe_check, and checks that each image's debug twin
# (NAME.debug.efi beside it) holds the image's code and data. Build output
# goes to build/<preset>.log and is shown only when a step fails. Exit
# status is non-zero on any failure.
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

# The ROM (build/target/rom.bin) and, beside each PE32 image, the TE image
# the ROM stores (build/target/images/NAME.te), for the checks below and
# tools/footprint.
images=build/target/images
run build/target.log "building the ROM and the TE images" \
  build/sim/tools/rom_builder/rom_builder --output build/target/rom.bin --te-dir "$images" \
  --harness build/target/boot_harness/boot_harness.bin \
  --peim "RscRouterPei=$images/RscRouterPei.efi" --peim "DKelInitPei=$images/DKelInitPei.efi"
echo "build.sh: ROM build/target/rom.bin and TE images done"

# The series cache byte is DKelInitPei's only writable datum: one section
# alignment unit (4 bytes). RscRouterPei writes nothing in its image. Each
# TE image is also held against the PE32 image it was made from.
if ! build/sim/tools/pe_check/pe_check \
  --max-writable 4 "$images/DKelInitPei.efi" --max-writable 0 "$images/RscRouterPei.efi" \
  --max-writable 4 --pe32 "$images/DKelInitPei.efi" "$images/DKelInitPei.te" \
  --max-writable 0 --pe32 "$images/RscRouterPei.efi" "$images/RscRouterPei.te"; then
  echo "build.sh: an image failed its checks" >&2
  exit 1
fi
echo "build.sh: both images pass, as PE32 and as TE"

# The debug twins are linked from the same objects with DWARF kept; the
# check proves their code and data are the shipped ones, so what a debugger
# or a coverage report reads from a twin describes the shipped bytes.
if ! tools/footprint/twin_check.py "$images/DKelInitPei.efi" "$images/RscRouterPei.efi"; then
  echo "build.sh: a debug twin does not hold its image's code and data" >&2
  exit 1
fi
echo "build.sh: both debug twins hold their images' code and data"
