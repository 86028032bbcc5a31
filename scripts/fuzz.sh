#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each of them for a bounded time.
#
#   scripts/fuzz.sh                 every target for 60 s (the long run)
#   scripts/fuzz.sh --time 600 ansi one target for ten minutes
#   scripts/fuzz.sh --ci            every target for 12 s, from the seeds alone (for CI)
#
# Targets run side by side, at most --jobs at a time (default: the number of cores). Each keeps
# the inputs it finds in build/fuzz/corpus/TARGET (the --ci mode starts from an empty one), and
# a failing input is written to build/fuzz/artifacts/TARGET/. The exit status is 0 only when
# every target ran its time without a failure. The shared screen corpus (../shared/corpus/ansi,
# or $HALCYONE_SHARED/corpus/ansi) seeds the ANSI target when it is there.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

all_targets=(str_to_int command_line control_file drop_ini drop_file ansi uart)
seconds=60
ci=0
jobs=$(nproc)
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --ci) ci=1; seconds=12 ;;
    --time) seconds="$2"; shift ;;
    --time=*) seconds="${1#--time=}" ;;
    --jobs) jobs="$2"; shift ;;
    --jobs=*) jobs="${1#--jobs=}" ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 64 ;;
    *) targets+=("$1") ;;
  esac
  shift
done
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
case "$seconds" in ''|*[!0-9]*) echo "fuzz.sh: --time takes whole seconds" >&2; exit 64 ;; esac
[ "$seconds" -gt 0 ] || { echo "fuzz.sh: --time must be above 0" >&2; exit 64; }

scripts/install-deps.sh --test
build=$root/build/fuzz
CC=clang CXX=clang++ cmake -B "$build" -G Ninja -DHALCYONE_FUZZ=ON -DHALCYONE_TESTS=OFF -DHALCYONE_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
for t in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $t "* ]] || { echo "fuzz.sh: no target $t" >&2; exit 64; }
done
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

shared=${HALCYONE_SHARED:-$root/../shared}
examples=$root/examples

# Longest input each target is given: big enough for its format, small enough to stay fast.
max_len() {
  case "$1" in
    str_to_int) echo 300 ;;
    command_line) echo 512 ;;
    ansi) echo 8192 ;;
    *) echo 8192 ;;
  esac
}

# Sample files that seed a target beside its own seeds.
example_seeds() {
  case "$1" in
    control_file|str_to_int) echo "$examples/node1/HALCYONE.CTL" ;;
    drop_ini) echo "$examples/DROP.INI $examples/node1/DROP.INI" ;;
    drop_file) ls "$examples"/drops/* "$examples"/node1/* 2>/dev/null ;;
  esac
}

run_target() {
  local t=$1
  local corpus=$build/corpus/$t extra=$build/example-seeds/$t artifacts=$build/artifacts/$t
  [ "$ci" -eq 0 ] || rm -rf "$corpus"
  mkdir -p "$corpus" "$extra" "$artifacts"
  local f
  for f in $(example_seeds "$t"); do
    [ ! -f "$f" ] || cp "$f" "$extra/$(basename "$(dirname "$f")")-$(basename "$f")"
  done
  local dirs=("$corpus" "$root/fuzz/seeds/$t" "$extra")
  [ "$t" != ansi ] || [ ! -d "$shared/corpus/ansi" ] || dirs+=("$shared/corpus/ansi")
  local dict=()
  [ ! -f "$root/fuzz/dicts/$t.dict" ] || dict=(-dict="$root/fuzz/dicts/$t.dict")
  # libFuzzer stops itself after max_total_time; the outer timeout is the backstop for a hang
  # that its own per-input timeout would not catch.
  timeout --kill-after=10 $((seconds + 60)) "$build/fuzz/fuzz_$t" \
    -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "${dict[@]}" "${dirs[@]}" \
    >"$build/logs/$t.log" 2>&1
}

mkdir -p "$build/logs"
declare -A pid_of
running=0
for t in "${targets[@]}"; do
  while [ "$running" -ge "$jobs" ]; do
    wait -n || true
    running=$((running - 1))
  done
  echo "fuzzing $t for ${seconds}s"
  run_target "$t" &
  pid_of[$t]=$!
  running=$((running + 1))
done

failed=0
passed_count=0
failed_count=0
for t in "${targets[@]}"; do
  if wait "${pid_of[$t]}"; then
    passed_count=$((passed_count + 1))
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$t.log")
    echo "ok      $t: ${runs:-?} inputs"
  else
    failed=1
    failed_count=$((failed_count + 1))
    echo "FAILED  $t (log: $build/logs/$t.log, inputs: $build/artifacts/$t/)"
    grep -E "invariant broken|ERROR:|runtime error|SUMMARY" -A3 "$build/logs/$t.log" | head -20
  fi
done
echo "fuzz: $passed_count passed, $failed_count failed"
exit "$failed"
