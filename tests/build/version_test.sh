#!/usr/bin/env bash
# A build of sources that differ from their commit says so: its version (the header the version
# resource and scripts/dist read, the package's name, the guide) carries "-modified", and
# packing it warns that it is not a release. A clean checkout keeps the commit's own version.
# Each case is a fresh clone of the commit, changed as the case says.
# Usage: tests/build/version_test.sh
set -uo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
check() { # NAME, then a command that must succeed
  if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; failed=1; fi
}
# The header the build writes: the version's text and its four numbers.
header() { # CLONE BUILD
  cmake -DSOURCE="$1" -DOUTPUT="$2/generated/VantorVersion.h" -P "$1/cmake/Version.cmake"
  sed -n 's/^#define VANTOR_VERSION_\(STRING\|NUMBERS\) "\{0,1\}\([^"]*\)"\{0,1\}$/\2/p' \
    "$2/generated/VantorVersion.h" | paste -sd ' '
}

echo 'int x;' | i686-w64-mingw32-gcc -shared -x c - -o "$work/stand-in.asi" || exit 1

# the case, what is done in the clone, the tag it gets, then the header's text and numbers
while IFS='|' read -r case change tag want; do
  clone=$work/clone b=$work/build
  rm -rf "$clone" "$b"
  git clone -q "$source" "$clone" || exit 1
  commit=$(git -C "$clone" rev-parse --short HEAD)
  [ -z "$tag" ] || git -C "$clone" tag "$tag"
  (cd "$clone" && eval "$change")
  want=${want//@/$commit}
  got=$(header "$clone" "$b")
  check "$case: the header says '$want'" test "$got" = "$want"
  # A package of that build, a small DLL standing in for its plug-in (packing strips it).
  cp "$work/stand-in.asi" "$b/vantor.asi"
  "$clone/scripts/dist" "$b" "$work/dist" >"$work/out" 2>&1
  version=${want%% *}
  check "$case: packed as vantor-hud-$version.zip" test -f "$work/dist/vantor-hud-$version.zip"
  unzip -p "$work/dist/vantor-hud-$version.zip" vantor-hud.txt >"$work/guide" 2>/dev/null
  check "$case: the guide names $version" grep -q "^Vantor HUD $version"$'\r$' "$work/guide"
  if [[ $version == *-modified ]]; then
    check "$case: packing warns that it is not a release" grep -q "not a release" "$work/out"
  else
    check "$case: packing gives no warning" test -z "$(grep -i warning "$work/out")"
  fi
  rm -rf "$work/dist"
done <<'CASES'
clean|||@ 0,0,0,0
clean, tagged||v1.2|v1.2 1,2,0,0
a line changed|echo '// x' >>symbology/Geometry.cpp|v1.2|v1.2-modified 1,2,0,0
a change added to the index|echo '// x' >>README.md && git add README.md||@-modified 0,0,0,0
a file added|touch host/New.cpp||@-modified 0,0,0,0
a file taken away|rm docs/changing-the-display.md||@-modified 0,0,0,0
CASES
exit $failed
