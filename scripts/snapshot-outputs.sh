#!/usr/bin/env bash
# Writes every output of pei-sim for the default board and every example
# scenario, on both engines, into DIR: the report, the JSON report, the
# trace, the VCD, the timeline and the picture of each run, and the sweep's
# table, JSON and grid of each board. Two snapshots taken before and after
# a change show with `diff -r` every byte the change moved.
#
#   scripts/snapshot-outputs.sh DIR [PEI_SIM]
#
# PEI_SIM defaults to build/sim/tools/pei-sim/pei-sim; the images are the
# target build's. Each run keeps its exit status in run.status (sweep.status).
# Compare two snapshots with `diff -r BEFORE AFTER`: no output holds a host
# time or address, but the console callback's host address in the registry
# HOB, which moves with any change to pei-sim.
set -euo pipefail
if [[ $# -lt 1 || $1 == -h || $1 == --help ]]; then
  sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
  exit $(( $# < 1 ? 2 : 0 ))
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$1
sim=${2:-$root/build/sim/tools/pei-sim/pei-sim}
[[ -x $sim ]] || { echo "snapshot-outputs.sh: no pei-sim at $sim" >&2; exit 2; }
mkdir -p "$out"

boards=(default)
for f in "$root"/scenarios/*.toml; do boards+=("$f"); done

one() {  # one BOARD ENGINE
  local board=$1 engine=$2 name args=()
  if [[ $board == default ]]; then name=default; else name=$(basename "$board" .toml); args=("$board"); fi
  local d="$out/$engine/$name"
  mkdir -p "$d"
  local status=0
  (cd "$d" && "$sim" run --engine "$engine" "${args[@]}" --no-color --json report.json --trace trace.jsonl \
     --vcd boot.vcd --timeline timeline.json --svg boot.svg >report.txt 2>stderr.txt) || status=$?
  echo "$status" >"$d/run.status"
  if [[ $engine == native ]]; then
    status=0
    (cd "$d" && "$sim" sweep "${args[@]}" --json sweep.json --svg sweep.svg >sweep.txt 2>sweep.stderr.txt) || status=$?
    echo "$status" >"$d/sweep.status"
  fi
}

pids=()
for board in "${boards[@]}"; do
  for engine in native image; do
    one "$board" "$engine" &
    pids+=($!)
  done
done
for p in "${pids[@]}"; do wait "$p"; done
echo "snapshot-outputs.sh: $(find "$out" -type f | wc -l) files in $out"
