#!/usr/bin/env bash
# Installs what is needed, checks that every C++ file is as clang-format lays it out and that
# the source tree keeps its structure (before the long builds; ctest checks it too), builds,
# and runs every test: the debug build, then the AddressSanitizer and UndefinedBehaviorSanitizer
# build (both replaying the fuzz seeds), then each fuzz target for a short, bounded time, then
# the cross builds for arm64, armhf and s390x with their tests under qemu-user (no benchmarks,
# no fuzz targets).
#
#   scripts/test.sh                 everything
#   scripts/test.sh --cross arm64   one cross build and its tests alone (arm64, armhf, s390x;
#                                   the option may be given more than once)
#   scripts/test.sh --native        the native builds and the fuzz run alone
set -euo pipefail
cd "$(dirname "$0")/.."
native=1
cross=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cross) native=0; cross+=("$2"); shift ;;
    --cross=*) native=0; cross+=("${1#--cross=}") ;;
    --native) cross=(none) ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "test.sh: unknown argument $1" >&2; exit 64 ;;
  esac
  shift
done
[ ${#cross[@]} -gt 0 ] || cross=(arm64 armhf s390x)
[ "${cross[*]}" != none ] || cross=()
HALCYONE_CROSS="${cross[*]}" scripts/install-deps.sh --test
scripts/check-format.sh
scripts/check-structure.sh
jobs=$(nproc)
if [ $native -eq 1 ]; then
  for preset in debug asan; do
    cmake --preset "$preset" -DHALCYONE_FUZZ=ON >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
  done
  scripts/fuzz.sh --ci
fi
for arch in "${cross[@]}"; do
  cmake --preset "cross-$arch" >/dev/null
  cmake --build --preset "cross-$arch" -j "$jobs"
  ctest --preset "cross-$arch" -j "$jobs"
done
