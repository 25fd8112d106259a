#!/usr/bin/env bash
# The documentation's figures against what the build produces now:
#   docs_test.sh default-boot PEI_SIM     the README's excerpt of the
#                                         default board's report
#   docs_test.sh guide-tables PROGRAM     the blocks guide_tables prints,
#                                         in the guide and both READMEs
#   docs_test.sh images TARGET_DIR        the guide's blocks of the images'
#                                         sizes and stack depths
#   docs_test.sh qemu-boot SERIAL_LOG     the README's excerpt of the
#                                         emulated boot's serial log
# Exit status 77 (skipped) when the images or the log are missing, unless
# PEI_IMAGES_REQUIRED=1 (images) or PEI_QEMU_REQUIRED=1 (log) is set.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
blocks=$root/tools/docs/doc_blocks.py
mode=$1 input=$2

skip() {
  echo "SKIPPED: $1"
  [[ ${!2:-0} == 1 ]] && { echo "$2=1: a skip is a failure"; exit 1; }
  exit 77
}

case $mode in
  default-boot)
    "$input" run | "$blocks" excerpt-check "$root/README.md" default-boot
    ;;
  guide-tables)
    "$input" | "$blocks" check "$root/docs/integration-guide.md" "$root/README.md" "$root/scenarios/README.md"
    ;;
  images)
    [[ -f $input/images/DKelInitPei.efi && -f $input/images/RscRouterPei.efi ]] ||
      skip "the images are not built in $input (scripts/build.sh builds them)" PEI_IMAGES_REQUIRED
    figures=$(PEI_DOCS_SKIP_MISSING=1 "$root/tools/docs/image_figures.py" --build-dir "$input")
    status=$?
    [[ $status -eq 77 ]] && skip "the footprint tool cannot measure the images" PEI_IMAGES_REQUIRED
    [[ $status -eq 0 ]] || exit "$status"
    "$blocks" check "$root/docs/integration-guide.md" "$root/README.md" <<<"$figures"
    ;;
  qemu-boot)
    [[ -f $input ]] || skip "$input is missing (the test qemu_boot_normal_rom writes it)" PEI_QEMU_REQUIRED
    "$blocks" excerpt-check "$root/README.md" qemu-boot <"$input"
    ;;
  *)
    echo "usage: docs_test.sh default-boot|guide-tables|images|qemu-boot INPUT" >&2
    exit 2
    ;;
esac
