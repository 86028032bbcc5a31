#!/usr/bin/env bash
# What a sysop gets: `cmake --install` into a fresh prefix and the Debian package that
# `cpack -G DEB` builds hold the two programs, the standard DROP.INI, the sample control file,
# the notes and both manual pages; the pages are clean and render; dpkg-deb accepts the
# package, and its dependencies are those of the programs as built.
#
#   check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# A cross build's programs run under the emulator its tests run under.
read -r -a run <<<"${HALCYONE_EMULATOR:-}"

pages=(halcyone.1 halcyone-ansi.1)
for page in "${pages[@]}"; do
  mandoc -T lint "$source/docs/man/$page" || fail "mandoc -T lint $page"
done

# Every file a sysop needs, under PREFIX as the install lays it out.
check_tree() {
  local root=$1
  for f in bin/halcyone bin/halcyone-ansi share/halcyone/DROP.INI share/halcyone/HALCYONE.CTL \
           share/doc/halcyone/drop-files.md share/man/man1/halcyone.1.gz \
           share/man/man1/halcyone-ansi.1.gz; do
    [ -e "$root/$f" ] || fail "$root/$f is missing"
  done
  [ -x "$root/bin/halcyone" ] && [ -x "$root/bin/halcyone-ansi" ] || fail "programs not executable"
  cmp -s "$root/share/halcyone/DROP.INI" "$source/examples/DROP.INI" || fail "DROP.INI differs"
  cmp -s "$root/share/halcyone/HALCYONE.CTL" "$source/examples/HALCYONE.CTL" ||
    fail "HALCYONE.CTL differs"
  for page in "${pages[@]}"; do
    local warnings rendered
    warnings=$(MANWIDTH=100 man --warnings -l "$root/share/man/man1/$page.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man --warnings $page: $warnings"
    rendered=$(MANWIDTH=100 man -l "$root/share/man/man1/$page.gz" 2>/dev/null)
    grep -q '^NAME' <<<"$rendered" || fail "$page does not render"
  done
  local rendered
  rendered=$(MANWIDTH=200 man -l "$root/share/man/man1/halcyone.1.gz" 2>/dev/null)
  for row in Synchronet Mystic 'ENiGMA½' 'WWIV 5' Maximus-NG super-server; do
    grep -q "$row" <<<"$rendered" || fail "halcyone(1) has no row for $row"
  done
  grep -q " /!HALCYONE.CFG " <<<"$rendered" || fail "halcyone(1) has no /! option in its rows"
  ! grep -q "'/!HALCYONE.CFG'" <<<"$rendered" || fail "halcyone(1) quotes /! where no shell runs"
  [ "$("${run[@]}" "$root/bin/halcyone" --version)" = "halcyone 1.0.0" ] || fail "installed --version"
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_tree "$work/prefix"

# The sample control file is one the door reads: its BBSType overrides the command line's.
node=$work/node
mkdir "$node"
cp "$work/prefix/share/halcyone/HALCYONE.CTL" "$node/"
printf '\r\n' | (cd "$node" && "${run[@]}" "$work/prefix/bin/halcyone" /L /DNONE "/P$node" '/!x' \
  --console=headless --session-dump=session.json) >/dev/null || true
grep -q '"BBSType": "DOORSYS"' "$node/session.json" || fail "sample control file not read"

# The package's dependencies come from dpkg-shlibdeps, which knows only the libraries dpkg has
# installed; a cross build's target libraries are unpacked beside the host's, not installed, so
# the package is built and taken apart in the native build.
if [ ${#run[@]} -gt 0 ]; then
  echo "cross build: the Debian package is checked by the native build"
  exit 0
fi

cpack -G DEB -B "$work/package" --config "$build/CPackConfig.cmake" >/dev/null ||
  fail "cpack -G DEB"
deb=$(ls "$work"/package/halcyone_*.deb)
dpkg-deb --info "$deb" >"$work/info" || fail "dpkg-deb does not accept the package"
grep -q '^ Package: halcyone$' "$work/info" || fail "package name"
dpkg-deb --contents "$deb" >"$work/contents" || fail "dpkg-deb --contents"
dpkg-deb -x "$deb" "$work/root"
check_tree "$work/root/usr"
# The dependencies are the shared libraries the programs need, each as a Debian package.
needed=$(objdump -p "$work/root/usr/bin/halcyone" "$work/root/usr/bin/halcyone-ansi" |
         awk '/NEEDED/ {print $2}' | sort -u)
depends=$(sed -n 's/^ Depends: //p' "$work/info")
for lib in $needed; do
  path=$(ldconfig -p | awk -v l="$lib" '$1 == l && !found {print $NF; found = 1}')
  # With a merged /usr, dpkg knows a library under either name.
  pkg=$({ dpkg -S "$path" || dpkg -S "/usr$path" || true; } 2>/dev/null | sed -n 1p | cut -d: -f1)
  [ -n "$pkg" ] || fail "no package holds $lib"
  grep -q "$pkg" <<<"$depends" || fail "Depends ($depends) lacks $pkg for $lib"
done
if [ -n "$needed" ]; then
  [ -n "$depends" ] || fail "no Depends for programs that need $needed"
fi
echo "install and package checked: $deb"
