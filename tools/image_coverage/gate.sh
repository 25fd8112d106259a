#!/usr/bin/env bash
# The coverage gate of a test run, as ctest's cleanup test after every other
# test: writes the report and the lcov tracefile of the store that the run's
# image-booting processes filled, and judges them against the reviewed list
# only when the test command says the run was whole
# (PEI_IMAGE_COVERAGE_JUDGE=1, set by scripts/test.sh when it is given no
# arguments): a run narrowed by -R, -L or -E reaches less, by design.
#
#   gate.sh IMAGE-COVERAGE STORE IMAGES OUTDIR
set -euo pipefail
tool=$1 store=$2 images=$3 out=$4
mkdir -p "$out"
judge=()
if [[ ${PEI_IMAGE_COVERAGE_JUDGE:-0} == 1 ]]; then
  judge=(--judge)
else
  echo "image coverage: a narrowed run (or one outside scripts/test.sh): the report is written, not judged"
fi
status=0
"$tool" --store "$store" --images "$images" --report "$out/report.txt" --lcov "$out/images.info" "${judge[@]}" ||
  status=$?
echo "image coverage: report $out/report.txt, lcov tracefile $out/images.info"
exit "$status"
