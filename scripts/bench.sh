#!/usr/bin/env bash
# Builds the release configuration with the benchmarks and prints every figure in one run:
# the Google Benchmark table, then a summary of each figure beside its peer and its target.
# Arguments go to the benchmark binary (for instance --benchmark_filter=Restore).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --bench
cmake --preset release -DHALCYONE_BENCH=ON -DHALCYONE_TESTS=OFF >/dev/null
cmake --build --preset release -j "$(nproc)"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "disk for the restore: $(df -PT "${TMPDIR:-/tmp}" | awk 'NR == 2 {print $2}') at ${TMPDIR:-/tmp}"
exec build/release/bench/halcyone_bench "$@"
