#!/usr/bin/env bash
# Two runs of one scenario, each in a process of its own, on both engines:
# the report, the trace, the waveform and the timeline must come out byte
# for byte the same every time (no host address, clock reading or random
# value in them), and the traces of the two engines must differ in their
# header line only.
#
#   repeatable.sh PEI_SIM SCENARIO WORK_DIR
# The outputs go to a fresh folder under WORK_DIR, so that two runs of the
# same test at once (two ctest calls in one tree) do not share files; it is
# removed when the outputs repeat and kept to look at when they do not.
set -euo pipefail
pei_sim=$1 scenario=$2
mkdir -p "$3"
work=$(mktemp -d "$3/run.XXXXXX")
for engine in native image; do
  for run in 1 2; do
    out=$work/$engine.$run
    "$pei_sim" run --engine "$engine" --no-color "$scenario" --trace "$out.trace" --vcd "$out.vcd" \
      --timeline "$out.timeline" >"$out.report"
  done
  for kind in report trace vcd timeline; do
    if ! cmp -s "$work/$engine.1.$kind" "$work/$engine.2.$kind"; then
      echo "repeatable.sh: two $engine runs of $scenario wrote different ${kind}s:" >&2
      diff "$work/$engine.1.$kind" "$work/$engine.2.$kind" | head -n 20 >&2
      exit 1
    fi
  done
done
if ! cmp -s <(tail -n +2 "$work/native.1.trace") <(tail -n +2 "$work/image.1.trace"); then
  echo "repeatable.sh: the traces of the two engines differ past their header line:" >&2
  diff <(tail -n +2 "$work/native.1.trace") <(tail -n +2 "$work/image.1.trace") | head -n 20 >&2
  exit 1
fi
rm -rf "$work"
echo "repeatable.sh: $scenario: report, trace, VCD and timeline repeat on both engines; traces agree"
