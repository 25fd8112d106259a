#!/usr/bin/env bash
# Builds the simulator build under AddressSanitizer and UndefinedBehavior-
# Sanitizer (preset sim-asan: clang, 32-bit, the first report ends the
# program) and runs its tests, the image engine's included (it runs the
# target build's images, built here too, on the uninstrumented emulator
# library: a test that finds no images fails). Left out: tests labelled
# slow (long busy polls, some ten times slower under the sanitizers) and
# qemu (boots of the target images, which the sanitizers do not
# instrument). Arguments replace that selection and go to ctest (for
# example: -R Mailbox, or -L slow).
#
#   scripts/sanitize.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/install-deps.sh

# Stricter than the defaults: a stack frame's memory is poisoned after the
# frame returns, string functions check their whole argument, and globals
# are checked for use before their initialiser ran.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:strict_init_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
# The image engine's cases must run here too: a test that finds no images fails.
export PEI_IMAGES_REQUIRED=1

if [[ ! -f build/sim-asan/CMakeCache.txt ]]; then
  cmake --preset sim-asan >/dev/null
fi
cmake --build --preset sim-asan
if [[ ! -f build/target/CMakeCache.txt ]]; then
  cmake --preset target >/dev/null
fi
cmake --build --preset target >/dev/null
if (($# == 0)); then
  set -- -LE 'slow|qemu'
fi
ctest --preset sim-asan --no-tests=error --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@"
