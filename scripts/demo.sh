#!/usr/bin/env bash
# Builds the door and runs the name restore on a copy of examples/node1, showing line 10 of
# door.sys before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release -DHALCYONE_TESTS=OFF >/dev/null
cmake --build --preset release -j "$(nproc)" --target halcyone
node=$(mktemp -d)
trap 'rm -rf "$node"' EXIT
cp examples/node1/* "$node"/
bin=$PWD/build/release/halcyone
cd "$node"
echo "door.sys line 10 before: $(sed -n 10p door.sys | tr -d '\r')"
# The caller is on COM1 (door.sys line 1); here COM1 is wired to a capture file.
"$bin" /N1 "/P$node" '/!HALCYONE.CFG' --com1=capture:caller.bin --console=headless \
  --screen-dump=screen.txt </dev/null && code=0 || code=$?
echo "exit code: $code"
echo "the caller received: $(cat -v caller.bin)"
echo "the local status line: $(sed -n 25p screen.txt)"
echo "door.sys line 10 after:  $(sed -n 10p door.sys | tr -d '\r')"
ls oldname.1 >/dev/null 2>&1 && echo "oldname.1 is still there" || echo "oldname.1 deleted"
