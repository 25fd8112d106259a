#!/usr/bin/env bash
# Builds both builds (the simulator build and the IA-32 images, which the
# emulated-machine boot tests load) and runs every test. Extra arguments go
# to ctest (for example: -L slow, -LE "slow|qemu", -R Mailbox).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh qemu-system-x86 uefitool-cli
scripts/build.sh
# With the images and the emulator present, a skipped boot test is a failure,
# and so is an image-engine test that finds no images. As many test jobs as
# the machine has processors, unless CTEST_PARALLEL_LEVEL says otherwise.
PEI_QEMU_REQUIRED=1 PEI_IMAGES_REQUIRED=1 ctest --preset sim --no-tests=error --output-on-failure \
  -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@"
