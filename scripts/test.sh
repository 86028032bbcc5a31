#!/usr/bin/env bash
# Installs what is needed, checks that every C++ file is as clang-format lays it out, builds,
# and runs every test: the debug build, then the AddressSanitizer and UndefinedBehaviorSanitizer
# build (both replaying the fuzz seeds), then each fuzz target for a short, bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
scripts/check-format.sh
jobs=$(nproc)
for preset in debug asan; do
  cmake --preset "$preset" -DHALCYONE_FUZZ=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
scripts/fuzz.sh --ci
