#!/usr/bin/env bash
# Rewrites every generated block and refreshes the figures of every checked
# excerpt in the documentation from what the build produces now: the
# integration guide, the README and scenarios/README.md. Builds both builds
# first; the README's emulated-boot excerpt is refreshed from the serial log
# of the normal boot from ROM, which it runs, and the gdb session excerpts
# from the gdb session test.
#
#   scripts/update-docs.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/build.sh
docs=(docs/integration-guide.md README.md scenarios/README.md)
blocks=tools/docs/doc_blocks.py
pei_sim=build/sim/tools/pei-sim/pei-sim
guide_tables=build/sim/tools/docs/guide_tables

"$guide_tables" | "$blocks" write "${docs[@]}"
tools/docs/image_figures.py | "$blocks" write "${docs[@]}"
"$pei_sim" run | "$blocks" excerpt-write README.md default-boot
ctest --test-dir build/sim -R '^qemu_boot_normal_rom$' --output-on-failure >/dev/null
"$blocks" excerpt-write README.md qemu-boot <build/sim/tests/qemu/normal_rom/serial.log
# The gdb session the README and the guide show: the session test's own
# gdb output (its commands included), which their checked excerpts hold.
ctest --test-dir build/sim -R '^gdb_image_session$' --output-on-failure >/dev/null
for doc in README.md docs/integration-guide.md; do
  "$blocks" excerpt-write "$doc" gdb-session <build/sim/tests/image_debug/gdb_session/gdb.txt
done
