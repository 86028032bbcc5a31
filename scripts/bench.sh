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

section "Serial path and peak memory"
"$bench" --benchmark_filter='^BM_(SerialPath|DoorPeakMemory)'

# The serial path in instructions per byte sent: one iteration of BM_SerialPath under callgrind,
# counting the timed part only. The count holds on a loaded machine, where the time does not.
if command -v valgrind >/dev/null; then
  out=$(mktemp) json=$(mktemp)
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out" \
    "$bench" --benchmark_filter='^BM_SerialPath$' \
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
  rm -f "$out" "$json"
fi

# The restore as a whole process, in turns with the durable one-liner and with a static and a
# dynamic hello world (the floor of any process) and the door's --version (its own image doing
# nothing): each ratio is the median of the runs made side by side, with the spread from the
# first to the third quarter of them.
section "Restore against the one-liner and the process floor"
"$bench" --benchmark_filter='^BM_Restore'

# System calls of a screen on a real line, counted by strace (load does not change them): a
# 16 KiB screen through the UART driver at 115200 bit/s over fd:, tcp: and stdio, three runs
# each. The peer is the goal's own figure: one write per 256 bytes; the spread is the lowest
# and highest of the runs.
section "Line system calls per screen"
sender=build/release/halcyone_screen_sender
if ! command -v strace >/dev/null || ! strace -qq -o /dev/null true 2>/dev/null; then
  echo "strace cannot trace here: not measured"
else
  bytes=16384
  trace=$(mktemp)
  count() {  # writes (standard error aside) and polls that do not wait, in a strace log
    grep -cE '^[0-9]+ +(write|writev|sendto|sendmsg)\(([013-9]|[0-9][0-9]+),' "$trace" || true
    grep -cE '^[0-9]+ +(ppoll\(.*\{tv_sec=0, tv_nsec=0\}|poll\(.*\], [0-9]+, 0\))' "$trace" || true
  }
  calls=write,writev,sendto,sendmsg,poll,ppoll
  traced() { strace -f -qq -o "$trace" -e trace=$calls "$@"; }
  printf '%-8s %-22s %-22s %-13s %-14s %s\n' line "writes (min-max)" "polls, no wait" \
    "bytes/write" target ""
  for kind in fd tcp stdio; do
    writes=(); polls=()
    for run in 1 2 3; do
      case $kind in
        fd)  # socat hands the sender one end of a socket pair as descriptor 3
          printf 'exec strace -f -qq -o %q -e trace=%s %q fd:3 %s\n' "$trace" "$calls" \
            "$sender" "$bytes" >"$trace.sh"
          socat -u EXEC:"sh $trace.sh",fdout=3 OPEN:/dev/null ;;
        tcp)
          port=$((20000 + RANDOM % 20000))
          socat -u TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr OPEN:/dev/null &
          listener=$!
          sleep 0.2
          traced "$sender" tcp:127.0.0.1:$port $bytes
          wait $listener || true ;;
        stdio) sleep 1 | traced "$sender" stdio $bytes >/dev/null ;;
      esac
      read -r -d '' w p < <(count; printf '\0') || true
      writes+=("$w"); polls+=("$p")
    done
    sorted_w=$(printf '%s\n' "${writes[@]}" | sort -n | xargs)
    sorted_p=$(printf '%s\n' "${polls[@]}" | sort -n | xargs)
    median_w=$(echo "$sorted_w" | cut -d' ' -f2)
    median_p=$(echo "$sorted_p" | cut -d' ' -f2)
    per=$((bytes / (median_w > 0 ? median_w : 1)))
    verdict="NOT met"
    [ "$per" -ge 256 ] && [ "$median_p" -lt $((bytes / 32)) ] && verdict=met
    printf '%-8s %-22s %-22s %-13s %-14s %s\n' "$kind" \
      "$median_w ($(echo "$sorted_w" | cut -d' ' -f1)-$(echo "$sorted_w" | cut -d' ' -f3))" \
      "$median_p ($(echo "$sorted_p" | cut -d' ' -f1)-$(echo "$sorted_p" | cut -d' ' -f3))" \
      "$per" ">= 256, 1 in 256" "$verdict"
  done
  rm -f "$trace" "$trace.sh"
fi
