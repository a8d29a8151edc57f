#!/usr/bin/env bash
# The players' package as `make dist` writes it: named after the checkout's version, holding the
# plug-in of the build tree without its debug sections and symbols (and the plug-in's own checks
# passing on it, loaded and run), the guide with that version and Windows line ends, and the
# legend; its checksums; and the same bytes at every packing, whoever packs it when.
# Usage: tests/build/dist_test.sh BUILD
set -uo pipefail
build=$(realpath -- "$1")
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$source/scripts/dist" "$build" "$out" || exit 1
version=$("$source/scripts/version")
zip=$out/vantor-hud-$version.zip
failed=0
check() {
  if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; failed=1; fi
}
check "the package is named vantor-hud-$version.zip" test -f "$zip"
listing=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
check "it holds the plug-in, the guide and the legend ($listing)" \
  test "$listing" = "vantor-hud-legend.png vantor-hud.txt vantor.asi "
# The order is fixed, not the order a file system lists the staged files in.
order=$(unzip -Z1 "$zip" | tr '\n' ' ')
check "the entries come in the fixed order ($order)" \
  test "$order" = "vantor.asi vantor-hud.txt vantor-hud-legend.png "
mkdir "$out/x" && unzip -q "$zip" -d "$out/x"
packed=$out/x/vantor.asi
sections() { i686-w64-mingw32-objdump -h "$1" | awk '$1 ~ /^[0-9]+$/ { print $2 }'; }
check "the packed plug-in has no debug section ($(sections "$packed" | tr '\n' ' '))" \
  test -z "$(sections "$packed" | grep '^\.debug')"
flags=$(i686-w64-mingw32-objdump -f "$packed" | sed -n '/^architecture:/{n;p}')
check "the packed plug-in has no symbols ($flags)" test -z "$(grep -e HAS_SYMS -e HAS_DEBUG <<<"$flags")"
# Every other section is the build tree's, byte for byte: the code and data players load.
same_sections() {
  local section
  [ "$(sections "$packed")" = "$(sections "$build/vantor.asi" | grep -v '^\.debug')" ] || return 1
  for section in $(sections "$packed"); do
    i686-w64-mingw32-objcopy -O binary --only-section="$section" "$packed" "$out/packed.bin" &&
      i686-w64-mingw32-objcopy -O binary --only-section="$section" "$build/vantor.asi" \
        "$out/built.bin" && cmp -s "$out/packed.bin" "$out/built.bin" || return 1
  done
}
check "every other section is the build tree's plug-in's" same_sections
sizes="$(stat -c %s "$packed") bytes, the build tree's $(stat -c %s "$build/vantor.asi")"
check "the packed plug-in is the smaller ($sizes)" \
  test "$(stat -c %s "$packed")" -lt "$(stat -c %s "$build/vantor.asi")"
# The plug-in's own checks (tests/build/plugin_image_test.cpp) on the packed file: its header's
# time and checksum, imports, version resource, and its code run at the game's six sites.
(cd "$build" && VANTOR_PLUGIN="Z:$packed" "$source/scripts/wine-run" "$build/hostsim.exe" \
  build_tests.dll) >"$out/image" 2>&1
code=$?
check "the plug-in's own checks pass on the packed file" test $code = 0
[ $code = 0 ] || sed 's/^/  | /' "$out/image"
check "the legend is docs/legend.png" cmp -s "$out/x/vantor-hud-legend.png" "$source/docs/legend.png"
check "the guide names the version" grep -q "^Vantor HUD $version" "$out/x/vantor-hud.txt"
check "the guide names the legend's file" grep -q "vantor-hud-legend.png" "$out/x/vantor-hud.txt"
check "every line of the guide ends in CR LF" test "$(grep -c $'\r$' "$out/x/vantor-hud.txt")" = \
  "$(wc -l <"$out/x/vantor-hud.txt")"

# Every entry carries the commit's time (zip keeps even seconds, rounding up) and the same
# permissions, whatever the packer's clock, zone or umask.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct)}
stamp=$(date -u -d "@$(((epoch + 1) / 2 * 2))" +%Y%m%d.%H%M%S)
entries=$(TZ=UTC zipinfo -T "$zip" | awk '/^[-d]/ { print $1, $7 }' | sort -u | tr '\n' ' ')
check "every entry is -rw-r--r-- of the commit's time, $stamp ($entries)" \
  test "$entries" = "-rw-r--r-- $stamp "
again=$out/again
(umask 077 && cd / && TZ=America/New_York "$source/scripts/dist" "$build" "$again" >/dev/null)
check "a second packing, elsewhere, in another zone and umask, is the same bytes" \
  cmp "$zip" "$again/vantor-hud-$version.zip"
# Staged on another file system, which lists a folder's files in another order.
shm=$out/shm
check "/dev/shm is another file system than ${TMPDIR:-/tmp} ($(stat -f -c %T /dev/shm))" \
  test "$(stat -f -c %T /dev/shm)" != "$(stat -f -c %T "${TMPDIR:-/tmp}")"
TMPDIR=/dev/shm "$source/scripts/dist" "$build" "$shm" >/dev/null
check "a packing staged on /dev/shm is the same bytes" cmp "$zip" "$shm/vantor-hud-$version.zip"

# A player checks the download, then the unpacked plug-in beside it.
sums=$out/SHA256SUMS
check "SHA256SUMS names the zip, then vantor.asi" \
  test "$(awk '{ print $2 }' "$sums" | tr '\n' ' ')" = "vantor-hud-$version.zip vantor.asi "
cp "$sums" "$out/x/" && cp "$zip" "$out/x/"
check "sha256sum -c accepts the zip and the unpacked plug-in" \
  sh -c "cd '$out/x' && sha256sum --strict -c SHA256SUMS >/dev/null"
check "the second packing's SHA256SUMS is the same" cmp "$sums" "$again/SHA256SUMS"
exit $failed
