#!/usr/bin/env bash
# scripts/boot.sh called from another folder: a scenario and outputs named
# relative to that folder are read and written there, none in the
# repository, and pei-sim's exit status comes back.
#
#   boot_script_test.sh REPOSITORY
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cd "$work"
cp "$root/scenarios/s3-resume.toml" board.toml
before=$(ls -A "$root")
if ! "$root/scripts/boot.sh" board.toml --vcd out.vcd --timeline tl.json >report.txt 2>errors.txt; then
  fail "boot.sh board.toml failed: $(cat errors.txt)"
fi
grep -q '^pei-sim: s3-resume$' report.txt || fail "the report is not the scenario's"
grep -q 'enddefinitions' out.vcd || fail "out.vcd is not in the calling folder"
[[ -s tl.json ]] || fail "tl.json is not in the calling folder"
[[ $(ls -A "$root") == "$before" ]] || fail "the repository gained files: $(comm -13 <(echo "$before") <(ls -A "$root"))"

status=0
"$root/scripts/boot.sh" missing.toml >/dev/null 2>errors.txt || status=$?
[[ $status -eq 2 ]] || fail "boot.sh missing.toml: exit status $status, expected 2"
grep -q '^missing.toml: cannot open the scenario file' errors.txt || fail "boot.sh missing.toml: $(cat errors.txt)"

((failures == 0))
