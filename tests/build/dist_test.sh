#!/usr/bin/env bash
# The players' package as `make dist` writes it: named after the checkout's version, holding the
# plug-in of the build tree, the guide with that version and Windows line ends, and the legend.
# Usage: tests/build/dist_test.sh BUILD
set -uo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$source/scripts/dist" "$build" "$out" || exit 1
version=$(git -C "$source" describe --tags --always)
zip=$out/vantor-hud-$version.zip
failed=0
check() {
  if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; failed=1; fi
}
check "the package is named vantor-hud-$version.zip" test -f "$zip"
listing=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
check "it holds the plug-in, the guide and the legend ($listing)" \
  test "$listing" = "vantor-hud-legend.png vantor-hud.txt vantor.asi "
mkdir "$out/x" && unzip -q "$zip" -d "$out/x"
check "the plug-in is the build tree's" cmp -s "$out/x/vantor.asi" "$build/vantor.asi"
check "the legend is docs/legend.png" cmp -s "$out/x/vantor-hud-legend.png" "$source/docs/legend.png"
check "the guide names the version" grep -q "^Vantor HUD $version" "$out/x/vantor-hud.txt"
check "the guide names the legend's file" grep -q "vantor-hud-legend.png" "$out/x/vantor-hud.txt"
check "every line of the guide ends in CR LF" test "$(grep -c $'\r$' "$out/x/vantor-hud.txt")" = \
  "$(wc -l <"$out/x/vantor-hud.txt")"
exit $failed
