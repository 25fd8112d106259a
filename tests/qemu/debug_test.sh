#!/usr/bin/env bash
# The QEMU boot's debug door (scripts/qemu-debug.sh) with the real gdb in
# batch mode: gdb loads the modules' symbols from the commands the script
# writes, breaks at DKelInitPei's entry by name, reads the code there
# (it must be the ROM's bytes), steps one instruction and one source line,
# and continues; the boot then ends as the undebugged one does.
#   debug_test.sh ROM_BUILDER PE_CHECK TARGET_DIR WORK_DIR
# Exit status 77 (skipped) when the images, the harness, QEMU or gdb are
# missing, unless PEI_QEMU_REQUIRED=1 is set, which makes that a failure.
set -uo pipefail

rom_builder=$1 pe_check=$2 target=$3 work=$4
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# shellcheck source=tests/qemu/test_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"

for file in "$target/images/DKelInitPei.debug.efi" "$target/images/RscRouterPei.debug.efi" \
            "$target/boot_harness/boot_harness.bin"; do
  [[ -f $file ]] || skip "$file is not built (build the target preset first)"
done
command -v qemu-system-i386 >/dev/null || skip "qemu-system-i386 is not installed (Debian package qemu-system-x86)"
command -v gdb >/dev/null || skip "gdb is not installed (Debian package gdb)"

rm -rf "$work"
mkdir -p "$work"
# A port free a moment ago; QEMU takes it when it starts.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

PEI_TARGET_BINARY_DIR=$target PEI_ROM_BUILDER=$rom_builder PEI_PE_CHECK=$pe_check \
  timeout 120 "$root/scripts/qemu-debug.sh" "$port" "$work" >"$work/script.txt" 2>&1 &
qemu=$!

# gdb retries the connection until QEMU listens (its tcp auto-retry, for
# up to 15 s), and QEMU listens only once the script wrote symbols.gdb:
# "target remote" comes first, then the symbols.
timeout 120 gdb -batch -nx \
  -ex "target remote 127.0.0.1:$port" \
  -x "$work/symbols.gdb" \
  -ex 'break DKelInitPeiEntry' \
  -ex 'continue' \
  -ex 'printf "entry pc 0x%08x\n", $pc' \
  -ex 'echo entry bytes ' -ex 'output/x *(unsigned char (*)[16]) $pc' -ex 'echo \n' \
  -ex 'stepi' \
  -ex 'printf "after stepi pc 0x%08x\n", $pc' \
  -ex 'step' \
  -ex 'bt 1' \
  -ex 'delete' \
  -ex 'continue' >"$work/gdb.txt" 2>&1
wait "$qemu"
status=$?
cat "$work/script.txt"
echo "--- gdb"
cat "$work/gdb.txt"
echo "--- serial log"
cat "$work/serial.log" 2>/dev/null
echo "---"

session=$work/gdb.txt
grep -q "^add-symbol-file .*/DKelInitPei.debug.efi 0x[0-9A-F]\{8\} -s .data 0x[0-9A-F]\{8\}$" "$work/symbols.gdb" ||
  fail "symbols.gdb names no twin of DKelInitPei with its .text and .data addresses"
grep -q '^Breakpoint 1, DKelInitPeiEntry (.*) at .*controller_init/entry.cpp:[0-9]*$' "$session" ||
  fail "gdb did not stop at DKelInitPeiEntry in controller_init/entry.cpp"

# The code gdb read at the breakpoint is the ROM's (the module executes in
# place): the 16 bytes at that address of the 256 KiB ROM at 0xFFFC0000.
pc=$(sed -n 's/^entry pc \(0x[0-9a-f]*\)$/\1/p' "$session")
[[ -n $pc ]] || fail "gdb printed no pc at the breakpoint"
# gdb writes them as {0xe8, 0x8b, ...}.
shown=$(sed -n 's/^entry bytes *{\(.*\)}$/\1/p' "$session" | sed 's/0x\([0-9a-f]\)\b/0x0\1/g; s/0x//g; s/[ ,]//g')
expected=$(od -An -tx1 -v -j $((pc - 0xFFFC0000)) -N 16 "$work/rom.bin" | tr -d ' \n')
[[ -n $shown && $shown == "$expected" ]] || fail "gdb read '$shown' at $pc, the ROM holds '$expected' there"

after=$(sed -n 's/^after stepi pc \(0x[0-9a-f]*\)$/\1/p' "$session")
[[ -n $after && $after != "$pc" ]] || fail "stepi did not move the pc from $pc (now '$after')"
# One source line further on: the function the entry's first line calls.
grep -q '^#0  AllocZeroed (Size=[0-9]*) at .*platform/memory.cpp:[0-9]*$' "$session" ||
  fail "step did not reach AllocZeroed in platform/memory.cpp"
grep -q 'Remote connection closed' "$session" || fail "gdb did not see QEMU end the boot"
# isa-debug-exit: the harness writes 0x10 for pass (status 33).
[[ $status -eq 33 ]] || fail "QEMU exited with $status, expected 33 (the harness's pass code)"
grep -q '^RESULT: PASS' "$work/serial.log" || fail "the serial log lacks RESULT: PASS"
echo "PASSED: gdb on the QEMU boot: breakpoint at DKelInitPeiEntry, memory, stepi, step, continue to the end"
