#!/usr/bin/env bash
# Deterministic fuzzing for CI: builds the fuzz targets (build preset fuzz,
# in the sanitizer build's tree build/sim-asan) and the images the
# differential target runs on the emulated processor (preset target), then
# for each target replays its committed corpus and runs a fixed number of
# new inputs from a fixed seed. New inputs go to a scratch folder, never to
# the committed corpus. Any crash, sanitizer report, timeout, broken
# invariant, difference between the engines or heap that a target keeps
# growing from input to input (fuzz/common/heap_check.h: the check that
# stands in for the RSS watch, which these runs leave off) fails the
# script, with the end of the target's log and the input that did it
# (build/sim-asan/fuzz/artifacts/).
#
#   scripts/fuzz-ci.sh            every target
#   scripts/fuzz-ci.sh registry   the targets named
#
# Long campaigns by hand: tools/fuzz.sh SECONDS.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/install-deps.sh

out=build/sim-asan/fuzz/ci
artifacts=build/sim-asan/fuzz/artifacts
# target  runs  max_len  extra corpus folders (about 10 to 15 seconds each
# on one core; the differential target about 30, as each of its inputs
# boots twice, once on the emulated processor, and its seeds hold boots of
# a second and more)
targets=(
  "differential       500  513 $out/differential.seeds"
  "debug_record    200000  512"
  "registry         40000  1024"
  "policy_block      6000  1024"
  "setup_mapping   100000  1200"
  "whole_boot       10000  512"
  "scenario_parser  40000  4096 scenarios"
  "pe_check        100000  8192"
  "rom_builder       4000 16384"
)
seed=20261222
jobs=${FUZZ_CI_JOBS:-2}

if [[ ! -f build/sim-asan/CMakeCache.txt ]]; then
  cmake --preset sim-asan >/dev/null
fi
cmake --build --preset fuzz
if [[ ! -f build/target/CMakeCache.txt ]]; then
  cmake --preset target >/dev/null
fi
cmake --build --preset target >/dev/null
rm -rf "$out"
mkdir -p "$out" "$artifacts"

# The differential target's seeds are the whole-boot corpus, each seed with
# the byte in front that chooses module data that keeps its stores (0) and
# with the one that drops them (1).
mkdir -p "$out/differential.seeds"
for file in fuzz/whole_boot/corpus/*; do
  name=$(basename "$file")
  { printf '\x00'; cat "$file"; } >"$out/differential.seeds/stick-$name"
  { printf '\x01'; cat "$file"; } >"$out/differential.seeds/drop-$name"
done

# The same inputs on every run: a fixed seed, and nothing that depends on
# the clock or on where memory lands (values compared in the code feed the
# mutations): no address-space randomisation, no corpus reload, no timed
# allocator purge and no RSS-watching thread (malloc_limit_mb still caps a
# single allocation).
determinism=(-reload=0 -purge_allocator_interval=-1 -rss_limit_mb=0 -malloc_limit_mb=2560)
fixed=()
if setarch -R true 2>/dev/null; then
  fixed=(setarch -R)
else
  echo "fuzz-ci.sh: cannot turn address-space randomisation off here; new inputs may differ between runs" >&2
fi

# run_target NAME RUNS MAX_LEN [CORPUS...]: replay, then the fixed run.
run_target() {
  local name=$1 runs=$2 maxlen=$3
  shift 3
  local binary=build/sim-asan/fuzz/fuzz_$name log=$out/$name.log scratch=$out/$name.corpus
  local corpora=("$@")
  # A target's own corpus (the differential target's holds regression
  # inputs only) comes before the seeds it is given.
  if [[ -d fuzz/$name/corpus ]]; then
    corpora=(fuzz/$name/corpus "$@")
  fi
  mkdir -p "$scratch"
  local common=(-timeout=30 "${determinism[@]}" -artifact_prefix=$artifacts/$name- -print_final_stats=1)
  if ! "${fixed[@]}" "$binary" "${common[@]}" -runs=0 "${corpora[@]}" >"$log" 2>&1 ||
     ! "${fixed[@]}" "$binary" "${common[@]}" -seed=$seed -runs="$runs" -max_len="$maxlen" "$scratch" "${corpora[@]}" \
       >>"$log" 2>&1; then
    echo "fuzz-ci.sh: fuzz_$name FAILED; end of $log:" >&2
    tail -n 40 "$log" >&2
    return 1
  fi
  local executed kept rss
  executed=$(grep -a 'stat::number_of_executed_units' "$log" | tail -n 1 | awk '{print $2}')
  # Printed by the target at exit (fuzz/common/heap_check.h): the heap it
  # carried from input to input; a growing one has already failed above.
  kept=$(grep -a 'heap kept across inputs' "$log" | tail -n 1 | sed 's/.*inputs: //')
  rss=$(grep -a 'stat::peak_rss_mb' "$log" | tail -n 1 | awk '{print $2}')
  echo "fuzz-ci.sh: fuzz_$name passed: corpus replayed, $executed inputs from seed $seed; heap kept across" \
    "inputs: ${kept:-?}; peak RSS ${rss:-?} MiB"
}

selected=("$@")
status=0
running=0
# The longest target comes first; each slot takes the next target as soon
# as its last one ends.
for row in "${targets[@]}"; do
  read -r name runs maxlen extra <<<"$row"
  if ((${#selected[@]} > 0)) && [[ ! " ${selected[*]} " == *" $name "* ]]; then
    continue
  fi
  run_target "$name" "$runs" "$maxlen" $extra &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while ((running > 0)); do
  wait -n || status=1
  running=$((running - 1))
done
if ((status != 0)); then
  echo "fuzz-ci.sh: a fuzz target failed" >&2
  exit 1
fi
echo "fuzz-ci.sh: every fuzz target passed"
