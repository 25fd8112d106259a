#!/usr/bin/env bash
# The JUnit files of pei-sim (run --junit on every example and findings
# scenario, with every kind named by --fail-on and with none, and two
# sweeps) against docs/junit.xsd with xmllint --schema.
#   junit_schema_test.sh PEI_SIM XMLLINT SOURCE_DIR OUT_DIR
set -uo pipefail
sim=$1 xmllint=$2 src=$3 out=$4
if ! command -v "$xmllint" >/dev/null 2>&1; then
  echo "no xmllint: install libxml2-utils (scripts/install-deps.sh)" >&2
  exit 1
fi
mkdir -p "$out"
failed=0
check() {  # check NAME ARGS...
  local name=$1
  shift
  "$sim" "$@" --junit "$out/$name.xml" >/dev/null 2>&1
  local status=$?
  if [[ $status -gt 1 ]]; then
    echo "$name: pei-sim exited $status" >&2
    failed=1
    return
  fi
  "$xmllint" --noout --schema "$src/docs/junit.xsd" "$out/$name.xml" || failed=1
}
for f in "$src"/scenarios/*.toml "$src"/tests/pei_sim/findings/*.toml; do
  name=$(basename "$f" .toml)
  check "$name" run "$f"
  check "$name-fail-on-all" run "$f" --fail-on all
done
check default-board run
check sweep-s3 sweep --boot-mode s3 --fail-on all
check sweep-timeout-s4 sweep "$src/tests/pei_sim/findings/mailbox-timeout.toml" --boot-mode s4
exit $failed
