#!/usr/bin/env bash
# Installs what the cross builds need: Debian's cross compilers, qemu-user to run the tests, and
# for each target architecture the libraries the build links, unpacked from that architecture's
# Debian packages into a tree of its own (the toolchain files in cmake/ look there).
#
# The libraries are unpacked rather than installed beside the host's through multiarch: a
# multiarch package must be the very version of the host's copy, and the security archive no
# longer carries s390x, so a host kept up to date could never install the s390x ones (and the
# arm64 and armhf ones would pull the host's C library along with them).
#
# Usage: scripts/install-cross-deps.sh [ARCH...]   (Debian names; default arm64 armhf s390x)
set -euo pipefail
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(arm64 armhf s390x)
root=${HALCYONE_CROSS_ROOT:-/opt/halcyone-cross}
# The target's development packages and the run-time libraries they name.
libraries=(
  libtelnet-dev libtelnet2 zlib1g-dev zlib1g nlohmann-json3-dev
  libgtest-dev libgmock-dev libvterm-dev libvterm0
  libncurses-dev libtinfo6 libncurses6 libncursesw6
  libpng-dev libpng16-16
  libc6 libc-bin
)
# Of the C library's packages only the character set converters (iconv's gconv modules) and
# the C.UTF-8 locale are kept: the cross compiler's own C library, which the programs run with,
# comes without them, and the host's locale files are in the host's byte order.

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-cross-deps: run as root: scripts/install-cross-deps.sh ${arches[*]}" >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi
triplet() {
  case $1 in
    arm64) echo aarch64-linux-gnu ;;
    armhf) echo arm-linux-gnueabihf ;;
    s390x) echo s390x-linux-gnu ;;
    *) echo "unknown architecture $1 (arm64, armhf or s390x)" >&2; exit 2 ;;
  esac
}

tools=(qemu-user)
for a in "${arches[@]}"; do tools+=("g++-$(triplet "$a")"); done
missing=()
for p in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
updated=
for a in "${arches[@]}"; do
  if ! dpkg --print-foreign-architectures | grep -qx "$a"; then
    "${sudo_cmd[@]}" dpkg --add-architecture "$a"
    updated=yes
  fi
done
if [ ${#missing[@]} -gt 0 ] || [ -n "$updated" ]; then
  "${sudo_cmd[@]}" apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 \
    install -y -qq "${missing[@]}"
fi

for a in "${arches[@]}"; do
  # Candidate versions for all at once (a package for every architecture has no suffix).
  names=()
  for p in "${libraries[@]}"; do
    case $p in nlohmann-json3-dev) names+=("$p") ;; *) names+=("$p:$a") ;; esac
  done
  mapfile -t want < <(apt-cache policy "${names[@]}" |
    awk '/^[^ ]/ {name = substr($1, 1, length($1) - 1)} /Candidate:/ && $2 != "(none)" {print name "=" $2}')
  [ ${#want[@]} -eq ${#names[@]} ] || {
    echo "the package lists lack some of ${names[*]}" >&2
    exit 1
  }
  stamp="$root/$a/.packages"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${want[*]}" ]; then continue; fi
  work=$(mktemp -d)
  chmod 755 "$work"  # apt downloads as its own user
  (cd "$work" && apt-get download -qq "${want[@]}" 2>&1 | grep -v 'unsandboxed' || true)
  debs=("$work"/*.deb)
  [ ${#debs[@]} -eq ${#want[@]} ] || {
    echo "could not download all of ${want[*]}" >&2
    exit 1
  }
  "${sudo_cmd[@]}" rm -rf "$root/$a"
  "${sudo_cmd[@]}" mkdir -p "$root/$a"
  t=$(triplet "$a")
  for deb in "${debs[@]}"; do
    case $(basename "$deb") in
      libc6_*)
        mkdir "$work/libc6"
        dpkg-deb -x "$deb" "$work/libc6"
        "${sudo_cmd[@]}" mkdir -p "$root/$a/usr/lib/$t"
        "${sudo_cmd[@]}" cp -a "$work/libc6/usr/lib/$t/gconv" "$root/$a/usr/lib/$t/"
        ;;
      libc-bin_*)
        mkdir "$work/libc-bin"
        dpkg-deb -x "$deb" "$work/libc-bin"
        "${sudo_cmd[@]}" mkdir -p "$root/$a/usr/lib/locale"
        "${sudo_cmd[@]}" cp -a "$work/libc-bin/usr/lib/locale/C.utf8" "$root/$a/usr/lib/locale/"
        ;;
      *) "${sudo_cmd[@]}" dpkg-deb -x "$deb" "$root/$a" ;;
    esac
  done
  # Links that name a file by its absolute path are made to point into the tree.
  while IFS= read -r -d '' link; do
    "${sudo_cmd[@]}" ln -sfn "$root/$a$(readlink "$link")" "$link"
  done < <(find "$root/$a" -type l -lname '/*' -print0)
  echo "${want[*]}" | "${sudo_cmd[@]}" tee "$stamp" >/dev/null
  rm -rf "$work"
done
