#!/usr/bin/env bash
# Installs the Debian packages Halcyone needs, and only those:
#   scripts/install-deps.sh           building the programs (scripts/demo.sh)
#   scripts/install-deps.sh --test    and the test tool chain (scripts/test.sh, scripts/fuzz.sh),
#                                     with the cross builds' for the architectures in
#                                     $HALCYONE_CROSS (default arm64 armhf s390x; empty: none)
#   scripts/install-deps.sh --bench   and the benchmarks (scripts/bench.sh)
# As root it runs apt-get itself, otherwise through sudo; without either it says in one line
# what to run as root and fails.
set -euo pipefail
# ncurses-base and ncurses-term hold the terminal descriptions the programs read at run time.
build=(g++ cmake ninja-build pkg-config libtelnet-dev zlib1g-dev nlohmann-json3-dev libpng-dev
       libncurses-dev ncurses-base ncurses-term)
# openbsd-inetd and systemd (systemd-socket-activate) run the super-server rows' tests; their
# services are never started by the tests.
test=(clang-format libgtest-dev libgmock-dev libvterm-dev socat inetutils-telnet tmux strace
      clang libclang-rt-14-dev mandoc man-db dpkg-dev file lintian openbsd-inetd systemd)
bench=(libbenchmark-dev libvterm-dev valgrind)
packages=("${build[@]}")
case "${1:-}" in
  "") ;;
  --test) packages+=("${test[@]}") ;;
  --bench) packages+=("${bench[@]}") ;;
  *) echo "usage: $0 [--test|--bench]" >&2; exit 64 ;;
esac
# Wanted for its files only (the VGA console font the build reads), so without the console
# set-up tools it recommends.
plain_packages=(console-data)
installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}
missing=()
plain_missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
for p in "${plain_packages[@]}"; do installed "$p" || plain_missing+=("$p"); done
cross_part() {
  [ "${1:-}" = --test ] || return 0
  local cross=${HALCYONE_CROSS-arm64 armhf s390x}
  # shellcheck disable=SC2086  # a list of words
  [ -z "$cross" ] || "$(dirname "$0")/install-cross-deps.sh" $cross
}
if [ ${#missing[@]} -eq 0 ] && [ ${#plain_missing[@]} -eq 0 ]; then
  cross_part "${1:-}"
  exit 0
fi
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    line="apt-get update"
    [ ${#missing[@]} -eq 0 ] || line+=" && apt-get install -y ${missing[*]}"
    [ ${#plain_missing[@]} -eq 0 ] ||
      line+=" && apt-get install -y --no-install-recommends ${plain_missing[*]}"
    echo "install-deps: run as root: $line" >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi
# Another apt (an unattended upgrade, a second build) may hold dpkg's lock for a while: wait
# for it rather than fail.
apt_get=(apt-get -o DPkg::Lock::Timeout=600)
"${sudo_cmd[@]}" "${apt_get[@]}" update -qq
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" "${apt_get[@]}" install -y -qq "${missing[@]}"
fi
if [ ${#plain_missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" "${apt_get[@]}" install -y -qq \
    --no-install-recommends "${plain_missing[@]}"
fi
cross_part "${1:-}"
