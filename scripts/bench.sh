#!/usr/bin/env bash
# Builds the release configuration with the benchmarks and prints every figure, a section per
# goal: the Google Benchmark table, then a summary that sets each figure beside its peer, the
# ratio, its spread and the target. With arguments, they go to one run of the benchmark binary
# instead (for instance --benchmark_filter=Restore).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --bench
cmake --preset release -DHALCYONE_BENCH=ON -DHALCYONE_TESTS=OFF >/dev/null
cmake --build --preset release -j "$(nproc)"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "disk for the restore: $(df -PT "${TMPDIR:-/tmp}" | awk 'NR == 2 {print $2}') at ${TMPDIR:-/tmp}"
bench=build/release/bench/halcyone_bench
if [ $# -gt 0 ]; then
  exec "$bench" "$@"
fi

section() {
  echo
  echo "== $1"
}

# The ANSI interpreter against libvterm, on the corpus: halcyone-ansi and the libvterm peer as
# whole processes (the goal: at least 3x), the two interpreters in one binary, and the
# preview's peak memory on a small and a large file (the goal: no growth). Ours and the peer
# run in turns, pair by pair, so a machine whose speed swings from one second to the next
# slows both alike: each ratio is the median of the pairs' ratios, with the spread from the
# first to the third quarter of them. The memory verdict compares the medians of several runs
# of each file, with a margin above what one file's runs spread over.
section "ANSI interpreter against libvterm"
"$bench" --benchmark_filter='^BM_(PreviewProcess|AnsiInterpreter|PreviewPeakMemory)'

section "Serial path, restore and peak memory"
"$bench" --benchmark_filter='^BM_(SerialPath|Restore|DoorPeakMemory)'
