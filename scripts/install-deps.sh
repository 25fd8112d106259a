#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for both builds: the 32-bit
# multilib toolchain, clang and lld for the IA-32 images, CMake and Ninja,
# GoogleTest's source, the header-only libraries of the tools, and the
# 32-bit Unicorn library of the image engine (the i386 architecture is
# added to dpkg for it), and gdb. Arguments name further packages to
# install when missing.
#
# Supported: Debian 12 (bookworm), the release whose package names and
# versions the list below names (the i386 libraries of the image engine,
# clang 14's runtimes). On any other system it stops with a message before
# it installs anything; PEI_ANY_DEBIAN_RELEASE=1 lets it go on there.
#
#   scripts/install-deps.sh [PACKAGE...]
#   scripts/install-deps.sh --check-release   only the release check
set -euo pipefail

supported_name="Debian 12 (bookworm)"
supported_id=debian
supported_version=12

# The system's release, from os-release (PEI_OS_RELEASE names another file
# for the test of this check).
check_release() {
  local file=${PEI_OS_RELEASE:-/etc/os-release} id="" version="" pretty=""
  if [[ -r $file ]]; then
    id=$(. "$file" && echo "${ID:-}")
    version=$(. "$file" && echo "${VERSION_ID:-}")
    pretty=$(. "$file" && echo "${PRETTY_NAME:-$id $version}")
  fi
  [[ $id == "$supported_id" && $version == "$supported_version" ]] && return 0
  local seen=${pretty:-"an unknown system ($file is unreadable)"}
  if [[ ${PEI_ANY_DEBIAN_RELEASE:-0} == 1 ]]; then
    echo "install-deps.sh: $seen is not $supported_name; going on because PEI_ANY_DEBIAN_RELEASE=1" >&2
    return 0
  fi
  echo "install-deps.sh: this machine runs $seen, but the project supports $supported_name only:" \
    "the packages it installs are named and versioned as in that release." \
    "Set PEI_ANY_DEBIAN_RELEASE=1 to try anyway." >&2
  return 1
}

check_release || exit 1
[[ ${1:-} == --check-release ]] && exit 0

packages=(
  g++-multilib        # 32-bit simulator build
  clang lld llvm      # IA-32 PE32 images (clang, lld-link, llvm-ar)
  cmake ninja-build
  git                 # the tools name the commit they were built from; a test checks it
  googletest          # source at /usr/src/googletest, built in the 32-bit tree
  libtomlplusplus-dev libcli11-dev nlohmann-json3-dev
  libclang-rt-14-dev  # 32-bit sanitizer and fuzzer runtimes
  valgrind
  python3             # footprint tool and its tests
  libxml2-utils       # xmllint: the boot pictures are well-formed SVG, JUnit files match docs/junit.xsd
  librsvg2-bin        # rsvg-convert: ... and render to PNG
  python3-jsonschema  # the JSON reports of pei-sim checked against their schema
  libunicorn-dev:i386 # the image engine: an IA-32 processor in the 32-bit simulator
  libcapstone-dev:i386 # ... and the decoder that finds the images' instructions
  lcov                # genhtml: the images' coverage tracefile as HTML (a test renders it)
  gdb                 # gdb 13: debugs the images on the simulated board and on QEMU, reads their PE32 twins' DWARF
  "$@"
)

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
# The simulator is a 32-bit program, so its libraries are the i386 ones.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]} == 0)) && exit 0

echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q >/dev/null
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
