#!/usr/bin/env bash
# Fails, listing them, when any C++ file of the tree differs from what clang-format (with the
# tree's .clang-format) makes of it. `clang-format -i FILE` puts one right.
set -euo pipefail
cd "$(dirname "$0")/.."
differ=()
while IFS= read -r -d '' file; do
  if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
    differ+=("$file")
  fi
done < <(
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h' '*.cc' '*.hpp'
  else  # a copy of the tree without its history
    find . -path ./build -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0
  fi)
if ((${#differ[@]} > 0)); then
  echo "check-format: these files differ from clang-format's layout:" >&2
  printf '  %s\n' "${differ[@]}" >&2
  exit 1
fi
