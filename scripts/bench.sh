#!/usr/bin/env bash
# Builds the release configuration with the benchmarks and prints every figure in one run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release -DHALCYONE_BENCH=ON >/dev/null
cmake --build --preset release -j "$(nproc)"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
exec build/release/bench/halcyone_bench "$@"
