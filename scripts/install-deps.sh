#!/usr/bin/env bash
# Installs what building and testing Halcyone needs on a Debian machine.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libtelnet-dev zlib1g-dev nlohmann-json3-dev libvterm-dev libpng-dev
  libncurses-dev ncurses-base ncurses-term
  socat inetutils-telnet tmux
  clang libclang-rt-14-dev
)
# Wanted for its files only (the VGA console font the build reads), so without the console
# set-up tools it recommends.
plain_packages=(console-data)
missing=()
plain_missing=()
installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
for p in "${plain_packages[@]}"; do installed "$p" || plain_missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ] || [ ${#plain_missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
  fi
  if [ ${#plain_missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
      --no-install-recommends "${plain_missing[@]}"
  fi
fi
