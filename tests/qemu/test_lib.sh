# What the QEMU test scripts share, sourced by them.

# skip REASON: exit status 77 (skipped), unless PEI_QEMU_REQUIRED=1 makes
# a missing image, tool or emulator a failure.
skip() {
  echo "SKIPPED: $*"
  if [[ ${PEI_QEMU_REQUIRED:-0} == 1 ]]; then
    echo "PEI_QEMU_REQUIRED=1: a skip is a failure"
    exit 1
  fi
  exit 77
}

fail() {
  echo "FAILED: $*"
  exit 1
}
