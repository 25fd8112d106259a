#!/usr/bin/env bash
# Starts the normal boot of both PEI module images from a ROM that stores
# them as TE images, as scripts/qemu-boot.sh's first boot does, but with
# the emulated processor stopped before its first instruction and QEMU's
# gdb server on 127.0.0.1:PORT only (never -s, which listens on every
# address). Before QEMU starts it prints the gdb commands that load each
# module's symbols from its debug twin (build/target/images/NAME.debug.efi)
# at the addresses where the ROM holds the shipped image's .text and .data
# (the modules execute in place there), and writes them to
# WORK_DIR/symbols.gdb for "gdb -x". The twin's own section addresses are
# not used: its extra section headers move its sections, while its code
# is the shipped code, so its symbols line up at the shipped addresses.
#
#   scripts/qemu-debug.sh PORT [WORK_DIR]
#
# WORK_DIR (default build/qemu-debug) gets the ROM, its layout and the
# serial log (serial.log). Needs both builds (scripts/build.sh) and
# qemu-system-i386; PEI_TARGET_BINARY_DIR, PEI_ROM_BUILDER and
# PEI_PE_CHECK name other places of the target build, the ROM builder and
# the image checker. QEMU ends with the boot (exit status 33 when the
# harness passes, 35 when it fails).
set -euo pipefail

usage() {
  echo "usage: scripts/qemu-debug.sh PORT [WORK_DIR]" >&2
  exit 2
}
[[ $# -ge 1 && $# -le 2 ]] || usage
port=$1
if ! [[ $port =~ ^[0-9]+$ ]] || ((port < 1 || port > 65535)); then
  echo "qemu-debug.sh: the port must be a number from 1 to 65535, not '$port'" >&2
  exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Paths given are taken from the folder the script is called from.
work=$(realpath -m "${2:-$root/build/qemu-debug}")
target=$(realpath -m "${PEI_TARGET_BINARY_DIR:-$root/build/target}")
rom_builder=$(realpath -m "${PEI_ROM_BUILDER:-$root/build/sim/tools/rom_builder/rom_builder}")
pe_check=$(realpath -m "${PEI_PE_CHECK:-$root/build/sim/tools/pe_check/pe_check}")
images=$target/images
harness=$target/boot_harness/boot_harness.bin
modules=(RscRouterPei DKelInitPei)

# The twins are not needed for the boot: the commands name them even
# where they are not built.
for file in "$rom_builder" "$pe_check" "$harness" "$images/RscRouterPei.efi" "$images/DKelInitPei.efi"; do
  [[ -e $file ]] || { echo "qemu-debug.sh: $file is missing (build both builds: scripts/build.sh)" >&2; exit 1; }
done
command -v qemu-system-i386 >/dev/null ||
  { echo "qemu-debug.sh: qemu-system-i386 is not installed (Debian package qemu-system-x86)" >&2; exit 1; }

mkdir -p "$work"
rom=$work/rom.bin
peims=()
for module in "${modules[@]}"; do peims+=(--peim "$module=$images/$module.efi"); done
"$rom_builder" --output "$rom" --size 256K --format te --harness "$harness" "${peims[@]}" >"$work/layout.txt"

# section_rva IMAGE SECTION: the section's RVA in the shipped image, from
# pe_check's section table ("  .text  0x1E8  ...").
section_rva() {
  "$pe_check" "$1" | awk -v name="$2" '$1 == name && $2 ~ /^0x/ { print $2; exit }'
}

symbols=$work/symbols.gdb
{
  echo "# Symbols of the PEI modules where the TE ROM $rom holds them (execute in place)."
  for module in "${modules[@]}"; do
    # "PEIM NAME {GUID} TE image ADDR, N bytes, RVA 0 at BASE, ..." in the ROM builder's layout.
    base=$(awk -v name="$module" '$3 == "PEIM" && $4 == name && /RVA 0 at/ {
             sub(/.*RVA 0 at /, ""); sub(/,.*/, ""); print; exit }' "$work/layout.txt")
    [[ -n $base ]] || { echo "qemu-debug.sh: the ROM layout places no $module" >&2; exit 1; }
    text=$(section_rva "$images/$module.efi" .text)
    data=$(section_rva "$images/$module.efi" .data)
    line=$(printf 'add-symbol-file %s 0x%08X' "$images/$module.debug.efi" $((base + text)))
    # A module without writable data has no .data section to place.
    [[ -z $data ]] || line+=$(printf ' -s .data 0x%08X' $((base + data)))
    echo "$line"
  done
} >"$symbols"

echo "QEMU's gdb server: 127.0.0.1:$port, the processor stopped at the reset vector."
echo "In gdb:"
echo "  target remote 127.0.0.1:$port"
grep -v '^#' "$symbols" | sed 's/^/  /'
echo "or: gdb -ex 'target remote 127.0.0.1:$port' -x $symbols"
echo "Serial log: $work/serial.log"

# The same machine as the boot test's first boot (tests/qemu/rom_boot_test.sh).
exec qemu-system-i386 -machine q35 -m 128M -bios "$rom" -nodefaults -display none -no-reboot \
  -serial "file:$work/serial.log" -icount shift=5 \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
  -device pcie-root-port,bus=pcie.0,addr=1c.0,chassis=1,slot=1,id=chipset_rp1 \
  -device pcie-root-port,bus=pcie.0,addr=1.0,chassis=2,slot=2,id=processor_rp1 \
  -fw_cfg name=opt/dkel/boot,string=normal -fw_cfg name=opt/dkel/load,string=rom \
  -fw_cfg name=opt/dkel/irq,string=off \
  -S -gdb tcp:127.0.0.1:"$port"
