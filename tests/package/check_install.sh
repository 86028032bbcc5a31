#!/usr/bin/env bash
# What a sysop gets: `cmake --install` into a fresh prefix and the Debian package that
# `cpack -G DEB` builds hold the two programs, the standard DROP.INI, the sample control file,
# the notes and both manual pages; the pages are clean and render; the door found through PATH
# restores a node of each restored type with the installed samples; dpkg-deb and lintian accept
# the package, and its dependencies are those of the programs as built, with the libraries the
# programs open only when a feature needs one (which they do not name as NEEDED).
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
  mandoc -T lint "$build/man/$page" || fail "mandoc -T lint $page"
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
  # The installed README names only what is installed: the samples under examples/ beside it,
  # and none of the source tree's scripts or build files.
  local doc=$root/share/doc/halcyone
  [ -s "$doc/README.md" ] || fail "no README in $doc"
  if grep -nE 'scripts/|(docs|cmake|tests|src|fuzz|bench)/[A-Za-z]' "$doc/README.md"; then
    fail "the installed README names files of the source tree"
  fi
  local named
  for named in $(grep -oE 'examples/[A-Za-z0-9_./-]*[A-Za-z0-9_/]' "$doc/README.md" | sort -u); do
    [ -e "$doc/$named" ] || fail "the installed README names $named, which is not installed"
  done
  grep -q '^## Installing it' "$doc/README.md" || fail "the installed README lacks Installing it"
  [ "$("${run[@]}" "$root/bin/halcyone" --version)" = "halcyone 1.0.0" ] || fail "installed --version"
}

# The installed samples as they are, beside each restored type's sample drop file: the door,
# found through PATH (so under its bare name, with its /! option), restores the node's name
# into the type's name line and deletes the old-name file: the sample control file overrides
# nothing the command line says.
restore_with_samples() {
  local root=$1 type=$2 drop=$3 line=$4
  local node=$work/node-$type
  rm -rf "$node"
  mkdir "$node"
  cp "$root/share/halcyone/DROP.INI" "$root/share/halcyone/HALCYONE.CTL" "$node/"
  cp "$root/share/doc/halcyone/examples/drops/$drop" "$node/"
  printf 'Saved Name\r\n' >"$node/oldname.1"
  local code=0
  if [ ${#run[@]} -gt 0 ]; then
    (cd "$node" && "${run[@]}" "$root/bin/halcyone" /N1 "/D$type" "/P$node" /L '/!HALCYONE.CFG' \
      --console=headless --session-dump=session.json </dev/null) >"$node/out" 2>&1 || code=$?
  else
    (cd "$node" && PATH="$root/bin:$PATH" halcyone /N1 "/D$type" "/P$node" /L '/!HALCYONE.CFG' \
      --console=headless --session-dump=session.json </dev/null) >"$node/out" 2>&1 || code=$?
  fi
  [ "$code" -eq 0 ] || fail "$type with the installed samples: exit $code: $(cat "$node/out")"
  [ "$(sed -n "${line}p" "$node/$drop" | tr -d '\r')" = "Saved Name" ] ||
    fail "$type: line $line of $drop is not the saved name"
  [ ! -e "$node/oldname.1" ] || fail "$type: oldname.1 was not deleted"
  grep -q "\"BBSType\": \"$type\"" "$node/session.json" || fail "$type: the BBS type is not /D's"
}
# A picture dump opens libpng, by its name, where the system keeps it (the build tree's paths
# are not in the installed programs).
check_picture() {
  local dir=$work/picture
  mkdir "$dir"
  (cd "$dir" && "${run[@]}" "$1/bin/halcyone" '/?' --screen-dump=screen.png </dev/null) \
    >"$dir/out" 2>&1 || fail "picture dump: $(cat "$dir/out")"
  [ "$(head -c 4 "$dir/screen.png" | od -An -c | tr -d ' ')" = '211PNG' ] ||
    fail "the installed door wrote no picture: $(cat "$dir/out")"
  rm -rf "$dir"
}
check_restores() {
  # The sample is a control file the door reads: a line added to it takes effect.
  local node=$work/node-ctl
  mkdir "$node"
  cp "$1/share/halcyone/HALCYONE.CTL" "$node/"
  echo 'BBSName Added Line' >>"$node/HALCYONE.CTL"
  cp "$1/share/halcyone/DROP.INI" "$1/share/doc/halcyone/examples/drops/DOOR.SYS" "$node/"
  (cd "$node" && "${run[@]}" "$1/bin/halcyone" /L /DDOORSYS "/P$node" '/!x' --console=headless \
    --session-dump=session.json </dev/null) >/dev/null 2>&1 || true
  grep -q '"board_name": "Added Line"' "$node/session.json" || fail "sample control file not read"
  rm -rf "$node"
  restore_with_samples "$1" DOORSYS DOOR.SYS 10
  restore_with_samples "$1" DORINFO1 DORINFO1.DEF 7
  restore_with_samples "$1" TRIBBS TRIBBS.SYS 2
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_tree "$work/prefix"
check_restores "$work/prefix"
check_picture "$work/prefix"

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
# Debian's own check of a package: no error and no warning (informational and pedantic tags
# are shown, not failed on).
lintian --fail-on error,warning --display-info --pedantic "$deb" >"$work/lintian" 2>&1 ||
  fail "lintian: $(cat "$work/lintian")"
cat "$work/lintian"
dpkg-deb -x "$deb" "$work/root"
# Debian's hardening, as the packaged programs show it: read-only relocations bound at start-up,
# position-independent, and (but in the sanitizer build) the stack protector and, where the
# build optimises, the checked C library functions.
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
sanitized=$(sed -n 's/^HALCYONE_SANITIZE:BOOL=//p' "$build/CMakeCache.txt")
for program in halcyone halcyone-ansi; do
  elf=$work/root/usr/bin/$program
  # Read whole before they are searched: grep -q leaving early would fail the pipe.
  headers=$(readelf -hldW "$elf")
  symbols=$(nm -D "$elf")
  grep -q GNU_RELRO <<<"$headers" || fail "$program is not linked with -z relro"
  grep -q 'FLAGS.*NOW' <<<"$headers" || fail "$program is not linked with -z now"
  grep -q 'Type:.*DYN' <<<"$headers" || fail "$program is not position-independent"
  [ "$sanitized" != ON ] || continue
  grep -q __stack_chk_fail <<<"$symbols" || fail "$program has no stack protector"
  case $build_type in
    Release | RelWithDebInfo | MinSizeRel)
      grep -q '_chk@' <<<"$symbols" || fail "$program has no _FORTIFY_SOURCE checks" ;;
  esac
done
for f in copyright changelog.gz; do
  [ -s "$work/root/usr/share/doc/halcyone/$f" ] || fail "the package has no $f"
done
check_tree "$work/root/usr"
check_restores "$work/root/usr"
check_picture "$work/root/usr"
# The dependencies are the shared libraries the programs need, each as a Debian package: those
# they name as NEEDED, and those they open when a feature needs one, which they must not name
# (the loader would map them at every start).
needed=$(objdump -p "$work/root/usr/bin/halcyone" "$work/root/usr/bin/halcyone-ansi" |
         awk '/NEEDED/ {print $2}' | sort -u)
on_use=$(sed -n 's/^HALCYONE_LOADED_ON_USE:INTERNAL=//p' "$build/CMakeCache.txt" | tr ';' ' ')
for lib in $on_use; do
  ! grep -qx "$lib" <<<"$needed" || fail "the programs name $lib, which they open on use, as NEEDED"
done
depends=$(sed -n 's/^ Depends: //p' "$work/info")
for lib in $needed $on_use; do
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
