#!/usr/bin/env bash
# Compiles and runs a small C program with include/dkel_rsc.h as strict C99:
#   compile_test.sh COMPILER alone|after-platform|alone-c++98 WORK_DIR
# "alone" includes only the header; "after-platform" includes it after a
# stand-in for a platform's PI header in one unit and before it in another;
# "alone-c++98" compiles the first as C++98, the oldest C++ the header takes.
# Any warning fails the build; the program checks a few values at run time.
set -euo pipefail
cc=$1 variant=$2 work=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
language=(-std=c99)
case $variant in
  alone) sources=("$here/alone.c") ;;
  alone-c++98) sources=("$here/alone.c"); language=(-x c++ -std=c++98) ;;
  after-platform) sources=("$here/after_platform.c" "$here/before_platform.c") ;;
  *) echo "compile_test.sh: unknown variant $variant" >&2; exit 2 ;;
esac
mkdir -p "$work"
# -m32: the modules' target is IA-32; the layout checks hold there.
"$cc" "${language[@]}" -Wall -Wextra -Werror -pedantic -m32 -I"$root/include" -I"$here" "${sources[@]}" \
  -o "$work/$variant"
"$work/$variant"
echo "PASSED: $(basename "$cc") ${language[*]} $variant"
