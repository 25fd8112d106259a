#!/usr/bin/env bash
# A fuzzing campaign by hand: every fuzz target (or the ones named) for
# SECONDS each, all at once (FUZZ_JOBS at a time, default: the number of
# processors), in the sanitizer build (build/sim-asan). Each target grows
# its own working corpus in build/sim-asan/fuzz/campaign/NAME/corpus,
# seeded from the committed corpus, and keeps what breaks it in
# build/sim-asan/fuzz/campaign/NAME/crashes. The seed is not fixed: every
# campaign explores afresh.
#
#   tools/fuzz.sh 600                  ten minutes of every target
#   tools/fuzz.sh 60 registry whole_boot
#
# The summary gives per target the executions, the median of the rates the
# status lines show (each job's executions per second), the peak resident size
# of its processes and the corpus, and for the differential target the
# shipped code its corpus reaches; a job that grows past FUZZ_RSS_LIMIT_MB
# (default 1024) ends as a crash.
#
# Every crash a campaign finds is committed, with its fix, as a regression
# input: fuzz/NAME/corpus/regression-WHAT (scripts/fuzz-ci.sh replays it).
# Reproduce one with: build/sim-asan/fuzz/fuzz_NAME CRASH_FILE
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if (($# < 1)) || [[ ! $1 =~ ^[0-9]+$ ]]; then
  echo "usage: tools/fuzz.sh SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift
all=(debug_record registry policy_block setup_mapping whole_boot scenario_parser differential pe_check rom_builder)
names=("$@")
((${#names[@]} > 0)) || names=("${all[@]}")
jobs=${FUZZ_JOBS:-$(nproc)}
# A job whose resident size passes this ends as an out-of-memory crash (kept
# in crashes/ like any other): every target's memory stays flat over a
# campaign (the differential target, two engines per input, peaks near
# 500 MiB), so growth shows here within the campaign.
rss_limit=${FUZZ_RSS_LIMIT_MB:-1024}

scripts/install-deps.sh
if [[ ! -f build/sim-asan/CMakeCache.txt ]]; then
  cmake --preset sim-asan >/dev/null
fi
cmake --build --preset fuzz
# The differential target boots the shipped images too.
[[ -f build/target/CMakeCache.txt ]] || cmake --preset target >/dev/null
cmake --build --preset target >/dev/null

# Its seeds: the whole-boot corpus, each input once with module data that
# keeps its stores (first byte 0) and once with module data that drops them.
seeds=build/sim-asan/fuzz/campaign/differential.seeds
rm -rf "$seeds"
mkdir -p "$seeds"
for file in fuzz/whole_boot/corpus/*; do
  name=$(basename "$file")
  { printf '\x00'; cat "$file"; } >"$seeds/stick-$name"
  { printf '\x01'; cat "$file"; } >"$seeds/drop-$name"
done

# campaign NAME: one target for the given time.
campaign() {
  local name=$1 dir=build/sim-asan/fuzz/campaign/$1
  local binary=build/sim-asan/fuzz/fuzz_$name extra=() flags=()
  [[ -x $binary ]] || { echo "tools/fuzz.sh: no fuzz target $name" >&2; return 1; }
  [[ $name == scenario_parser ]] && extra=(scenarios)
  [[ $name == differential ]] && extra=("$seeds")
  # Inputs of the image tools hold whole images (the shipped ones are 2 and
  # 6 KiB, two of them and a header for the ROM builder).
  local max_len=4096
  [[ $name == pe_check ]] && max_len=8192
  [[ $name == rom_builder ]] && max_len=16384
  # A boot takes from 0.2 ms to a quarter of a second (an S3 presence wait
  # that measures the TSC at each of its 1001 stalls, as the module does
  # without a frequency HOB): libFuzzer gives slow inputs less of its
  # mutation time, so the slow ones do not take most of the campaign. Never
  # in scripts/fuzz-ci.sh: the schedule then depends on the clock.
  [[ $name == whole_boot || $name == differential ]] && flags+=(-entropic_scale_per_exec_time=1)
  mkdir -p "$dir/corpus" "$dir/crashes"
  [[ -d fuzz/$name/corpus ]] && extra+=("fuzz/$name/corpus")
  # -fork keeps going after a crash, so one campaign can find several; its
  # jobs run in child processes, so the peak resident size comes from the
  # kernel's account of the children (the largest of them), in MiB.
  python3 -c '
import resource, subprocess, sys
with open(sys.argv[1], "wb") as log:
    subprocess.run(sys.argv[3:], stdout=log, stderr=subprocess.STDOUT)
with open(sys.argv[2], "w") as rss:
    rss.write("%d\n" % (resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024))
' "$dir/log" "$dir/rss" \
    "$binary" -fork=1 -ignore_crashes=1 -max_total_time="$seconds" -timeout=30 -rss_limit_mb="$rss_limit" \
    -max_len="$max_len" -artifact_prefix="$dir/crashes/" -print_final_stats=1 "${flags[@]}" \
    "$dir/corpus" "${extra[@]}" || true
}

pids=()
for name in "${names[@]}"; do
  campaign "$name" &
  pids+=($!)
  if ((${#pids[@]} >= jobs)); then
    wait "${pids[0]}" || true
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

printf '%-18s %12s %8s %10s %8s %8s\n' target executions "per s" "peak MiB" corpus crashes
found=0
for name in "${names[@]}"; do
  dir=build/sim-asan/fuzz/campaign/$name
  [[ -f $dir/log ]] || continue
  # In fork mode the parent's status lines carry the total executions.
  execs=$(grep -aoE '#[0-9]+' "$dir/log" | tail -n 1 | tr -d '#')
  rate=$(grep -aoE 'exec/s:? [0-9]+' "$dir/log" | awk '{print $NF}' | sort -n |
         awk '{v[NR]=$1} END {if (NR) print v[int((NR + 1) / 2)]}')
  crashes=$(find "$dir/crashes" -type f | wc -l)
  corpus=$(find "$dir/corpus" -type f | wc -l)
  printf '%-18s %12s %8s %10s %8s %8s\n' "$name" "${execs:-?}" "${rate:-?}" "$(cat "$dir/rss" 2>/dev/null || echo '?')" \
    "$corpus" "$crashes"
  ((crashes == 0)) || found=1
done
# The shipped code the differential campaign reached: its corpus replayed
# once on both engines with the image engine's coverage recorded, reported
# as the test command reports the suite's (tools/image_coverage).
for name in "${names[@]}"; do
  [[ $name == differential ]] || continue
  dir=build/sim-asan/fuzz/campaign/$name
  [[ -d $dir/corpus ]] || continue
  rm -f "$dir/image-coverage.txt"
  PEI_IMAGE_COVERAGE=$dir/image-coverage.txt build/sim-asan/fuzz/fuzz_differential -runs=0 "$dir/corpus" "$seeds" \
    >"$dir/replay.log" 2>&1 || true
  cmake --build --preset sim-asan --target image-coverage >/dev/null
  if build/sim-asan/tools/image_coverage/image-coverage --store "$dir/image-coverage.txt" \
    --report "$dir/image-coverage-report.txt" --lcov "$dir/image-coverage.info"; then
    echo "shipped code the differential corpus reaches ($dir/image-coverage-report.txt):"
    grep -E '^[A-Za-z]+ \(fnv1a64:|^  (instructions|branch directions) ' "$dir/image-coverage-report.txt" || true
  fi
done

if ((found)); then
  echo "tools/fuzz.sh: crashes found; see build/sim-asan/fuzz/campaign/*/crashes and */log" >&2
  exit 1
fi
