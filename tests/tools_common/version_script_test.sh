#!/usr/bin/env bash
# cmake/version.cmake run as the build runs it, on checkouts made here: the
# header names the commit, gains -dirty with a changed tracked file, follows
# a new commit, is left untouched (same modification time) when nothing
# changed, and says "unknown" outside a checkout and in a folder that is
# only part of one.
#
#   version_script_test.sh PATH/TO/version.cmake
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# version SOURCE_DIR: what the header generated for that tree says.
version() {
  cmake -DSOURCE_DIR="$1" -DOUTPUT="$work/version.h" -P "$script"
  sed -n 's/^#define PEI_BUILD_VERSION "\(.*\)"$/\1/p' "$work/version.h"
}
expect() {
  if [[ $2 != "$3" ]]; then
    echo "FAIL: $1: expected '$3', found '$2'" >&2
    failures=$((failures + 1))
  else
    echo "ok: $1: $2"
  fi
}

repo=$work/repo
mkdir -p "$repo/sub"
git -C "$repo" init -q
echo one >"$repo/file"
git -C "$repo" add file
git -C "$repo" -c user.name=test -c user.email=test@example.invalid commit -q -m one
first=$(git -C "$repo" rev-parse --short HEAD)
expect "a clean checkout" "$(version "$repo")" "$first"

touch -d '2001-01-01' "$work/version.h"
before=$(stat -c %y "$work/version.h")
version "$repo" >/dev/null
expect "nothing changed: the header is not rewritten" "$(stat -c %y "$work/version.h")" "$before"

echo two >"$repo/file"
expect "a changed tracked file" "$(version "$repo")" "$first-dirty"

git -C "$repo" -c user.name=test -c user.email=test@example.invalid commit -q -am two
second=$(git -C "$repo" rev-parse --short HEAD)
expect "a new commit" "$(version "$repo")" "$second"

git -C "$repo" -c user.name=test -c user.email=test@example.invalid tag -a -m 'release' 'v1.0'
expect "a tagged commit" "$(version "$repo")" "v1.0"

expect "a folder inside a checkout" "$(version "$repo/sub")" "unknown"
mkdir -p "$work/plain"
expect "no checkout" "$(version "$work/plain")" "unknown"

if ((failures > 0)); then
  exit 1
fi
