#!/usr/bin/env bash
# Installs what building and testing Halcyone needs on a Debian machine, then what the cross
# builds need (scripts/install-cross-deps.sh) for the architectures in $HALCYONE_CROSS (default
# arm64 armhf s390x; empty for none).
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libtelnet-dev zlib1g-dev nlohmann-json3-dev libvterm-dev
  libncurses-dev ncurses-base ncurses-term
  socat inetutils-telnet tmux
  clang libclang-rt-14-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
cross=${HALCYONE_CROSS-arm64 armhf s390x}
# shellcheck disable=SC2086  # a list of words
[ -z "$cross" ] || "$(dirname "$0")/install-cross-deps.sh" $cross
