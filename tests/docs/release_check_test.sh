#!/usr/bin/env bash
# scripts/install-deps.sh refuses every system but the supported Debian
# release before it installs anything, unless PEI_ANY_DEBIAN_RELEASE=1, and
# the README names the same release as the script.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
script=$root/scripts/install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# case NAME OS_RELEASE_TEXT ANY_RELEASE EXPECTED_STATUS EXPECTED_MESSAGE
case_() {
  local name=$1 text=$2 any=$3 want=$4 message=$5
  printf '%s\n' "$text" >"$work/os-release"
  local out status
  out=$(PEI_OS_RELEASE=$work/os-release PEI_ANY_DEBIAN_RELEASE=$any "$script" --check-release 2>&1)
  status=$?
  if [[ $status -ne $want || $out != *"$message"* ]]; then
    echo "FAILED: $name: exit $status (expected $want), output: $out"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

case_ "bookworm passes" $'ID=debian\nVERSION_ID="12"\nPRETTY_NAME="Debian GNU/Linux 12 (bookworm)"' 0 0 ""
case_ "trixie is refused" $'ID=debian\nVERSION_ID="13"\nPRETTY_NAME="Debian GNU/Linux 13 (trixie)"' 0 1 \
  "this machine runs Debian GNU/Linux 13 (trixie), but the project supports Debian 12 (bookworm) only"
case_ "another distribution is refused" $'ID=ubuntu\nVERSION_ID="12"\nPRETTY_NAME="Ubuntu 12"' 0 1 \
  "Set PEI_ANY_DEBIAN_RELEASE=1 to try anyway"
case_ "the override lets another release go on" $'ID=debian\nVERSION_ID="13"\nPRETTY_NAME="Debian 13"' 1 0 \
  "going on because PEI_ANY_DEBIAN_RELEASE=1"
case_ "an empty os-release is refused" "" 0 1 "but the project supports"
rm -f "$work/os-release"
out=$(PEI_OS_RELEASE=$work/os-release "$script" --check-release 2>&1)
if [[ $? -ne 1 || $out != *"unreadable"* ]]; then
  echo "FAILED: a missing os-release: $out"
  failures=$((failures + 1))
fi

supported=$(sed -n 's/^supported_name="\(.*\)"$/\1/p' "$script")
if [[ -z $supported ]] || ! grep -qF "$supported" "$root/README.md"; then
  echo "FAILED: README.md does not name the release the script supports ('$supported')"
  failures=$((failures + 1))
fi
[[ $failures -eq 0 ]] && echo "PASSED: release check" || exit 1
