#!/usr/bin/env bash
# pei-sim run --engine image --gdb 0 with the real gdb in batch mode, or
# with a peer that goes away, against scenarios/normal-boot.toml:
#   gdb_session_test.sh PEI_SIM WORK_DIR CASE
# CASE:
#   session   gdb loads the twins' symbols and the unwinder from the lines
#             pei-sim prints, breaks in the Boot-On task by name, checks a
#             register and the configuration record, steps one source line,
#             shows a backtrace inside a nested call and finishes it, reads
#             monitor output, is refused a device window and unmapped
#             memory, and continues to the end; the report, the JSON report
#             and the trace are those of the same run without gdb, byte for
#             byte.
#   lost      the debugger's connection goes mid-run: the boot runs on to
#             its end and writes the same report and trace.
#   watch     a write and a read watch point on the module's data byte (the
#             chipset series cache): each stops after the image's access,
#             with the values gdb reads; the outputs stay those without gdb.
#   write     gdb sets the record's Boot-On mode: the boot sends the other
#             command, and its reports (text and JSON) say the debugger
#             changed it.
#   kill      gdb kills the boot: pei-sim stops it as an engine fault (3).
#   native    --gdb with the native engine: a usage error (2).
# The port is the one pei-sim prints (no fixed port). Exit status 77
# (skipped) when gdb is missing.
set -uo pipefail

pei_sim=$1 work=$2 case=$3
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
scenario=$root/scenarios/normal-boot.toml
# A guard against a hang only: a session takes about a second.
guard=120

fail() {
  echo "FAILED: $*"
  for file in "$work"/*.txt; do
    [[ -f $file ]] && { echo "--- $file"; cat "$file"; }
  done
  exit 1
}

rm -rf "$work"
mkdir -p "$work"

if [[ $case == native ]]; then
  "$pei_sim" run --gdb 0 "$scenario" >"$work/out.txt" 2>"$work/err.txt"
  status=$?
  [[ $status -eq 2 ]] || fail "--gdb on the native engine exited with $status, expected 2"
  grep -q -- "--gdb .*needs --engine image" "$work/err.txt" || fail "the refusal does not name --engine image"
  [[ ! -s $work/out.txt ]] || fail "a refused run wrote a report"
  echo "PASSED: --gdb refused on the native engine"
  exit 0
fi

command -v gdb >/dev/null || { echo "SKIPPED: gdb is not installed (Debian package gdb)"; exit 77; }

# The same run without a debugger, for the comparison.
"$pei_sim" run --engine image "$scenario" --trace "$work/plain-trace.jsonl" --json "$work/plain-report.json" \
  >"$work/plain-report.txt" 2>&1 ||
  fail "the run without gdb failed"

# pei-sim with its standard error read line by line until it has printed
# the source line (the last of the commands), then copied on.
mkfifo "$work/stderr.fifo"
timeout $guard "$pei_sim" run --engine image --gdb 0 "$scenario" --trace "$work/trace.jsonl" \
  --json "$work/report.json" >"$work/report.txt" 2>"$work/stderr.fifo" &
pei=$!
exec 3<"$work/stderr.fifo"
: >"$work/stderr.txt"
while IFS= read -r -t $guard line <&3; do
  printf '%s\n' "$line" >>"$work/stderr.txt"
  [[ $line == "  source "* ]] && break
done
cat <&3 >>"$work/stderr.txt" &
copier=$!
port=$(sed -n 's/^pei-sim: gdb server on 127\.0\.0\.1:\([0-9]*\);.*/\1/p' "$work/stderr.txt")
[[ -n $port ]] || fail "pei-sim printed no address to listen on"
grep -q "^  add-symbol-file .*/RscRouterPei.debug.efi 0x[0-9A-F]\{8\}$" "$work/stderr.txt" ||
  fail "no symbol command for RscRouterPei's twin"
grep -q "^  add-symbol-file .*/DKelInitPei.debug.efi 0x[0-9A-F]\{8\} -s .data 0x[0-9A-F]\{8\}$" "$work/stderr.txt" ||
  fail "no symbol command for DKelInitPei's twin with its .data"
# gdb's script: the lines pei-sim printed, then the case's own; gdb
# echoes each command (+command) before its output, as the README shows.
printf '%s\n' 'set trace-commands on' 'set filename-display basename' >"$work/session.gdb"
sed -n 's/^  \(target remote .*\|add-symbol-file .*\|source .*\)$/\1/p' "$work/stderr.txt" >>"$work/session.gdb"

case $case in
session)
  cat >>"$work/session.gdb" <<'EOF'
break *Send_Boot_On_Mailbox
continue
printf "at entry %d\n", $pc == (unsigned) Send_Boot_On_Mailbox
set $record = (DKelConfig *) *(unsigned *) ($esp + 4)
printf "record boot-on %u usb-on %u controller0 %u\n", $record->BootOnMode, $record->UsbOnEnable, $record->Controller[0].Enabled
delete
break Send_Boot_On_Mailbox
continue
info line *$pc
step
info line *$pc
break MailboxWaitStatus
continue
bt
delete
finish
echo monitor task:\n
monitor task
monitor windows
monitor time
monitor trace 2
monitor help
x/x 0xEF000548
x/x 0x1000
delete
continue
EOF
  ;;
lost)
  # A peer that asks the boot to run and hangs up at once.
  exec 4<>"/dev/tcp/127.0.0.1/$port" || fail "cannot connect to port $port"
  printf '+$c#63' >&4
  exec 4>&-
  ;;
watch)
  data=$(sed -n 's/^  add-symbol-file .*DKelInitPei.debug.efi .* -s .data \(0x[0-9A-F]*\)$/\1/p' "$work/stderr.txt")
  cat >>"$work/session.gdb" <<EOF
watch -l *(unsigned char *) $data
continue
rwatch -l *(unsigned char *) $data
continue
delete
continue
EOF
  ;;
write)
  cat >>"$work/session.gdb" <<'EOF'
break *Send_Boot_On_Mailbox
continue
set var ((DKelConfig *) *(unsigned *) ($esp + 4))->BootOnMode = 2
monitor changes
delete
continue
EOF
  ;;
kill)
  cat >>"$work/session.gdb" <<'EOF'
break Send_USB_On_Mailbox
continue
kill
EOF
  ;;
*)
  fail "unknown case $case"
  ;;
esac

if [[ $case != lost ]]; then
  # One -ex a command: a refused read is an error, which would end a
  # sourced script there.
  arguments=()
  while IFS= read -r command; do arguments+=(-ex "$command"); done <"$work/session.gdb"
  timeout $guard gdb -batch -nx "${arguments[@]}" >"$work/gdb.txt" 2>&1
fi
wait $pei
status=$?
wait $copier
exec 3<&-
session=$work/gdb.txt

case $case in
session)
  [[ $status -eq 0 ]] || fail "pei-sim exited with $status, expected 0"
  grep -q '^at entry 1$' "$session" || fail "the break at Send_Boot_On_Mailbox did not stop at its first instruction"
  # normal-boot.toml: Boot-On mode 1, USB-On enabled, controller 0 enabled.
  grep -q '^record boot-on 1 usb-on 1 controller0 1$' "$session" ||
    fail "the configuration record read at the task's argument is not the scenario's"
  grep -q '^Breakpoint 2, Send_Boot_On_Mailbox (.*) at mailbox_tasks.cpp:[0-9]*$' "$session" ||
    fail "no stop in Send_Boot_On_Mailbox by name"
  lines=$(sed -n 's/^Line \([0-9]*\) of ".*mailbox_tasks.cpp".*/\1/p' "$session" | tr '\n' ' ')
  read -r before after _ <<<"$lines"
  [[ -n ${after:-} && $after != "$before" ]] || fail "step did not move to another source line ($lines)"
  grep -q '^#0  MailboxWaitStatus (.*) at mailbox.cpp:[0-9]*$' "$session" ||
    fail "the backtrace does not start in MailboxWaitStatus"
  grep -q '^#1  0x[0-9a-f]* in MailboxSendCommand (.*) at mailbox.cpp:[0-9]*$' "$session" ||
    fail "the backtrace does not give MailboxSendCommand as its caller"
  grep -q '^#2  0x[0-9a-f]* in Send_Boot_On_Mailbox (.*) at mailbox_tasks.cpp:[0-9]*$' "$session" ||
    fail "the backtrace does not give Send_Boot_On_Mailbox as the next caller"
  grep -q 'DKelOnEndOfPei' "$session" || fail "the backtrace does not reach DKelOnEndOfPei"
  # finish: back in the caller, after the call, with the value returned.
  sed -n '/^#5 /,/^monitor task:/p' "$session" | grep -q '^0x[0-9a-f]* in MailboxSendCommand (.*) at mailbox.cpp:25$' ||
    fail "finish did not return to MailboxSendCommand"
  grep -q '^Value returned is \$[0-9]* = 1 ' "$session" || fail "finish did not show MailboxWaitStatus's TRUE"
  sed -n '/^monitor task:/,$p' "$session" | grep -q '^task 5 Send_Boot_On_Mailbox' || fail "monitor task names no task 5"
  grep -q '^controller 0 ' "$session" || fail "monitor task names no controller 0"
  grep -q '^bus window open on 00:1C.4' "$session" || fail "monitor windows shows no window on the root port"
  grep -q '^virtual time [0-9]*\.[0-9]\{9\} s' "$session" || fail "monitor time shows no time"
  grep -q '^trace entries [0-9]* to [0-9]* of' "$session" || fail "monitor trace shows no entries"
  grep -q '^  monitor frames' "$session" || fail "monitor help does not list the frames"
  grep -q 'Cannot access memory at address 0xef000548' "$session" || fail "the mailbox window was read"
  grep -q 'Cannot access memory at address 0x1000' "$session" || fail "unmapped memory was read"
  grep -q 'exited normally' "$session" || fail "gdb did not see the boot end"
  # The session the README and the guide show is this one.
  for document in README.md docs/integration-guide.md; do
    python3 "$root/tools/docs/doc_blocks.py" excerpt-check "$root/$document" gdb-session <"$session" ||
      fail "the gdb session of $document is not this session's (tools/docs/doc_blocks.py excerpt-write refreshes its figures)"
  done
  ;;
watch)
  [[ $status -eq 0 ]] || fail "pei-sim exited with $status, expected 0"
  # The cache starts unknown (0xFF); series 1 is stored, then read back.
  sed -n '/^Hardware watchpoint 1: /,/^+rwatch/p' "$session" | tr '\n' '|' |
    grep -qF "Old value = 255 '\\377'|New value = 1 '\\001'|ChipsetIsSeries2 () at chipset_series.cpp" ||
    fail "the write watch did not stop after the series was stored"
  sed -n '/^Hardware read watchpoint 2: /,$p' "$session" | tr '\n' '|' |
    grep -q "Value = 1 '.001'|0x[0-9a-f]* in GetChipsetSeries () at chipset_series.cpp" ||
    fail "the read watch did not stop after the series was read"
  grep -q 'exited normally' "$session" || fail "gdb did not see the boot end"
  ;;
lost)
  [[ $status -eq 0 ]] || fail "pei-sim exited with $status after the lost connection, expected 0"
  grep -q "the boot runs on to its end without the debugger" "$work/stderr.txt" ||
    fail "pei-sim did not say the boot runs on"
  ;;
kill)
  [[ $status -eq 3 ]] || fail "pei-sim exited with $status after the kill, expected 3"
  grep -q "the debugger ended the boot at 0x" "$work/stderr.txt" || fail "pei-sim did not say the debugger ended the boot"
  [[ ! -e $work/trace.jsonl ]] || fail "a killed boot wrote its trace"
  echo "PASSED: gdb killed the boot; pei-sim stopped it"
  exit 0
  ;;
write)
  [[ $status -eq 0 ]] || fail "pei-sim exited with $status, expected 0"
  grep -q '^  1 byte written at 0x[0-9A-F]\{8\}$' "$session" || fail "monitor changes does not tell the write"
  grep -q "^changed by the debugger (1 write): this is not the scenario's own boot$" "$work/report.txt" ||
    fail "the report does not say the debugger changed the boot"
  grep -q '"changed by the debugger: 1 byte written at 0x[0-9A-F]\{8\}"' "$work/report.json" ||
    fail "the JSON report's notes do not say the debugger changed the boot"
  # Boot-On mode 2: command 0x3C (valid bit: 0x3D) instead of 0x30.
  grep -q '"value":"0x0000003D"' "$work/trace.jsonl" || fail "the boot did not send the mode 2 command"
  echo "PASSED: a write through gdb changed the boot, and the report says so"
  exit 0
  ;;
esac

cmp -s "$work/plain-report.txt" "$work/report.txt" || fail "the report differs from the run without gdb"
cmp -s "$work/plain-trace.jsonl" "$work/trace.jsonl" || fail "the trace differs from the run without gdb"
cmp -s "$work/plain-report.json" "$work/report.json" || fail "the JSON report differs from the run without gdb"
echo "PASSED: $case: the report and the trace are those of the run without gdb"
