#!/usr/bin/env bash
# Builds both builds (the simulator build and the IA-32 images, which the
# emulated-machine boot tests load) and runs every test. Extra arguments go
# to ctest (for example: -L slow, -LE "slow|qemu", -R Mailbox).
#
# Every process that boots an image adds what it reached to one coverage
# store (PEI_IMAGE_COVERAGE: build/sim/image-coverage/store.txt), and the
# last test, ImageCoverage.Gate, writes the report and the lcov tracefile
# beside it (report.txt, images.info). Only a whole run is judged: without
# arguments the gate fails when an instruction or a branch direction of
# either image is neither reached nor named in
# tools/image_coverage/unreachable.toml; with any argument (a narrowed run)
# it writes them and says that it did not judge.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh qemu-system-x86 uefitool-cli
scripts/build.sh
# With the images and the emulator present, a skipped boot test is a failure,
# and so is an image-engine test that finds no images. As many test jobs as
# the machine has processors, unless CTEST_PARALLEL_LEVEL says otherwise.
export PEI_IMAGE_COVERAGE=$PWD/build/sim/image-coverage/store.txt
if (($# == 0)); then
  export PEI_IMAGE_COVERAGE_JUDGE=1
fi
PEI_QEMU_REQUIRED=1 PEI_IMAGES_REQUIRED=1 ctest --preset sim --no-tests=error --output-on-failure \
  -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@"
