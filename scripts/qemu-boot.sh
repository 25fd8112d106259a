#!/usr/bin/env bash
# Boots both PEI module images from a ROM on an emulated q35 machine with
# the project's own boot harness (no other firmware): from a ROM that
# stores them as TE images, as execute-in-place modules are stored, and
# from one that stores them as PE32 images; and checks the TE ROM with
# UEFIExtract. Installs qemu-system-x86 and uefitool-cli if missing,
# builds both builds with the image checks, then runs the tests labelled
# "qemu", where a skip counts as a failure. Extra arguments go to ctest.
#
#   scripts/qemu-boot.sh
#
# Serial logs: build/sim/tests/qemu/<boot>_<load>/serial.log
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh qemu-system-x86 uefitool-cli
scripts/build.sh
# The tests find the target build in build/target (PEI_TARGET_BINARY_DIR).
PEI_QEMU_REQUIRED=1 ctest --preset sim -L qemu --no-tests=error --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@"
