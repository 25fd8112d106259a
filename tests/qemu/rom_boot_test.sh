#!/usr/bin/env bash
# Builds the ROM from the target build's images and the boot harness, then
#   rom_boot_test.sh uefiextract ROM_BUILDER TARGET_DIR WORK_DIR
#     checks the TE ROM with UEFIExtract, an independent reader of firmware
#     volumes: no parse message, and the report lists the volume, both
#     PEIM files by name and published file name, and a TE image section
#     in each;
#   rom_boot_test.sh boot ROM_BUILDER TARGET_DIR WORK_DIR BOOT LOAD IRQ [FORMAT]
#     boots it on qemu-system-i386 -machine q35 (BOOT normal|s3|s4, LOAD
#     rom|ram, IRQ on|off during end of PEI, FORMAT te (the default) or
#     pe32: how the ROM stores the module images) and checks the exit code
#     and the serial log.
# Exit status 77 (skipped) when the images, the harness or the tool are
# missing, unless PEI_QEMU_REQUIRED=1 is set, which makes that a failure.
set -uo pipefail

mode=$1 rom_builder=$2 target=$3 work=$4
shift 4

# shellcheck source=tests/qemu/test_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"

images=$target/images
harness=$target/boot_harness/boot_harness.bin
for file in "$images/RscRouterPei.efi" "$images/DKelInitPei.efi" "$harness"; do
  [[ -f $file ]] || skip "$file is not built (build the target preset first)"
done

# The published FFS file names of the two modules (tools/rom_builder/module_file_names.h).
declare -A file_name=([RscRouterPei]=D40D2480-5279-499A-B3E9-4BE0A2F19E36
                      [DKelInitPei]=8ACA3C95-5B51-4433-BDF3-B91A20EA945F)

format=te
[[ $mode == boot && $# -ge 4 ]] && format=$4
mkdir -p "$work"
rom=$work/rom.bin
"$rom_builder" --output "$rom" --size 256K --format "$format" --harness "$harness" \
  --peim "RscRouterPei=$images/RscRouterPei.efi" --peim "DKelInitPei=$images/DKelInitPei.efi" >"$work/layout.txt" ||
  fail "rom_builder failed"
cat "$work/layout.txt"

if [[ $mode == uefiextract ]]; then
  command -v UEFIExtract >/dev/null || skip "UEFIExtract is not installed (Debian package uefitool-cli)"
  rm -f "$rom.report.txt"
  messages=$(cd "$work" && UEFIExtract rom.bin report 2>&1) || fail "UEFIExtract exited with $?: $messages"
  [[ -z $messages ]] || fail "UEFIExtract reported parse messages: $messages"
  report=$rom.report.txt
  [[ -f $report ]] || fail "UEFIExtract wrote no report"
  cat "$report"
  grep -Eq '^ Volume +\| FFSv2 .*8C8CE578-8A3D-4F1C-9935-896185C32DD3' "$report" || fail "the report lists no FFSv2 volume"
  for module in RscRouterPei DKelInitPei; do
    grep -Eq "^ File +\| PEI module .*-- ${file_name[$module]} \| $module\$" "$report" ||
      fail "the report lists no PEI module file $module named ${file_name[$module]}"
    # The file's sections, up to the next file: a TE image and no PE32 image.
    sections=$(awk -v name="| $module" 'index($0, name) && /^ File/ { inside = 1; next }
                                        /^ File/ { inside = 0 } inside' "$report")
    grep -Eq '^ Section +\| TE image ' <<<"$sections" || fail "the report lists no TE image section in $module"
    ! grep -q 'PE32 image' <<<"$sections" || fail "$module still holds a PE32 image section"
  done
  grep -Eq '^ File +\| SEC core .*1BA0062E-C779-4582-8566-336AE8F78F09' "$report" || fail "the report lists no volume top file"
  echo "PASSED: UEFIExtract parses the ROM without a message"
  exit 0
fi

boot=$1 load=$2 irq=$3
stored=TE
[[ $format == pe32 ]] && stored=PE32
command -v qemu-system-i386 >/dev/null || skip "qemu-system-i386 is not installed (Debian package qemu-system-x86)"
log=$work/serial.log
rm -f "$log"
# -icount makes the TSC and the PM timer count emulated time, one
# instruction every 32 ns: the run is the same on any host.
timeout 60 qemu-system-i386 -machine q35 -m 128M -bios "$rom" -nodefaults -display none -no-reboot \
  -serial "file:$log" -icount shift=5 \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
  -device pcie-root-port,bus=pcie.0,addr=1c.0,chassis=1,slot=1,id=chipset_rp1 \
  -device pcie-root-port,bus=pcie.0,addr=1.0,chassis=2,slot=2,id=processor_rp1 \
  -fw_cfg name=opt/dkel/boot,string="$boot" -fw_cfg name=opt/dkel/load,string="$load" \
  -fw_cfg name=opt/dkel/irq,string="$irq"
status=$?
cat "$log"
# isa-debug-exit: the harness writes 0x10 for pass (status 33), 0x11 for fail (35).
[[ $status -eq 33 ]] || fail "QEMU exited with $status, expected 33 (the harness's pass code)"

expect() {
  grep -Fxq -- "$1" "$log" || fail "the serial log lacks the line: $1"
}
expect_prefix() {
  grep -q -- "^$1" "$log" || fail "the serial log lacks a line starting: $1"
}
! grep -q '^FAIL' "$log" || fail "the serial log holds a FAIL line"
expect_prefix 'RESULT: PASS'
# The debug messages the harness reported, as the router hands them over.
expect 'DEBUG 0x00000040: Harness debug: -42 4000000000 beef CAFE'
expect 'DEBUG 0x00000040: Harness 64-bit: 123456789abcdef0 -1234567890123 18446744073709551615 7'
expect 'DEBUG 0x00000002: Harness strings: ascii [   42] [ab  ] [00001234] Z Setup'
expect 'DEBUG 0x80000000: Harness star: [    99] 00001000 %'
expect 'DEBUG 0x00000040: Harness guid: 1BA0062E-C779-4582-8566-336AE8F78F09 status: Not Found'
expect 'DEBUG 0x00000040: Harness override: 7 8'
expect 'DEBUG 0x00000040: Harness no override: 1 2'
expect 'DEBUG 0x00000040: Harness 24: 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23'
! grep -q 'Harness 25:\|Harness 23+1:' "$log" || fail "a message with too many arguments arrived"
expect_prefix 'PASS debug message: 25 arguments are refused: returned Invalid Parameter, 0 deliveries'
expect_prefix 'PASS TSC frequency HOB: '
expect_prefix 'PASS root port bus numbers restored: chipset root port 1'
expect_prefix 'PASS root port bus numbers restored: processor root port 1'
expect_prefix 'PASS root port VGA bits cleared: chipset root port 1'
expect_prefix 'PASS root port VGA bits cleared: processor root port 1'
expect_prefix 'PASS interrupt flag kept: '
expect_prefix 'PASS LPC bridge after the boot: 0x29188086'
for module in RscRouterPei DKelInitPei; do
  if [[ $load == ram ]]; then
    expect_prefix "dispatch: $module {${file_name[$module]}} from RAM: $stored image 0x002"
  else
    expect_prefix "dispatch: $module {${file_name[$module]}} from ROM: $stored image 0xFFF"
  fi
  expect_prefix "PASS image unchanged: $module $stored image "
done
if [[ $boot == s3 ]]; then
  expect 'PASS DKelConfigHob: not built on S3 resume'
  expect_prefix 'PASS Sx-exit presence-wait budget: '
else
  expect_prefix 'PASS DKelConfigHob fields: '
fi
if [[ $boot == normal ]]; then
  expect_prefix 'PASS mailbox handshakes end at once: '
fi
echo "PASSED: $boot boot from $load, $stored images"
