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
build/release/bench/halcyone_bench "$@"

# The serial path in instructions per byte sent: one iteration of BM_SerialPath under callgrind,
# counting the timed part only. The count holds on a loaded machine, where the time does not.
if [ $# -eq 0 ] && command -v valgrind >/dev/null; then
  out=$(mktemp) json=$(mktemp)
  trap 'rm -f "$out" "$json"' EXIT
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out" \
    build/release/bench/halcyone_bench --benchmark_filter='^BM_SerialPath$' \
    --benchmark_min_time=0.01 --benchmark_out="$json" --benchmark_out_format=json \
    >/dev/null 2>&1 || true
  bytes=$(awk -F': ' '/"bytes":/ { sub(/,$/, "", $2); print $2 + 0; exit }' "$json")
  instructions=$(awk '/^(summary|totals):/ { print $2; exit }' "$out")
  if [ -n "$bytes" ] && [ -n "$instructions" ]; then
    awk -v i="$instructions" -v b="$bytes" 'BEGIN {
      per = i / b
      printf "%-22s %-14s %-24s %-9s %-17s %s\n", "Serial, instructions", sprintf("%.0f/byte", per),
             "", "", "<= 900/byte", per <= 900 ? "met" : "NOT met" }'
  else
    echo "Serial, instructions   not measured (callgrind gave no count)"
  fi
fi
