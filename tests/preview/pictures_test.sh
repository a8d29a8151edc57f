#!/usr/bin/env bash
# The pictures of `make preview` (scripts/pictures) and their copies in docs/ are the same bytes
# whenever their frames are: made twice, with the frames' file times changed in between, each
# kind comes out the same, and no PNG carries a time. The contact sheet is two frames a row,
# each scenario's with its caption.
# Usage: tests/preview/pictures_test.sh
set -uo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failed=0
check() { # NAME, then a command that must succeed
  if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; failed=1; fi
}
timeless() { ! grep -qa -e tIME -e 'date:' "$1"; }

convert -size 64x48 xc:navy -fill yellow -draw 'line 4,4 60,44' a.png
convert -size 64x48 xc:teal -fill white -draw 'circle 32,24 40,24' b.png
printf "viewbox 0 0 120 60\nimage over 20,6 64,48 'a.png'\nfont DejaVu-Sans\nfont-size 12\n%s\n" \
  "fill white text 90,30 'name'" >legend.mvg
# the kind, its output, its arguments
while read -r kind out args; do
  for run in 1 2; do
    touch -d "$([ $run = 1 ] && echo '2001-02-03 04:05' || echo now)" a.png b.png legend.mvg
    # shellcheck disable=SC2086
    TZ=$([ $run = 1 ] && echo UTC || echo Asia/Tokyo) "$source/scripts/pictures" "$kind" \
      "$run-$out" $args || failed=1
  done
  check "$kind: two runs, the same bytes" cmp "1-$out" "2-$out"
  [[ $out == *.png ]] && check "$kind: no time in the PNG" timeless "1-$out"
done <<'CASES'
sheet sheet.png one first a.png two second b.png three third a.png
legend legend.png legend.mvg
animation animation.gif a.png b.png
CASES
# Two frames a row, each in a tile of 640 by 480 with its label under it.
size=$(identify -format %wx%h 1-sheet.png)
check "sheet: three frames in two rows of two ($size)" test "${size%x*}" = 1312
# Every scenario says what it shows, under its frame in the contact sheet.
captioned() { jq -e '.caption | length > 0' "$1" >/dev/null; }
for state in "$source"/scenarios/*.json; do
  check "${state#"$source"/} has a caption" captioned "$state"
done
for picture in "$source"/docs/*.png; do
  check "docs/${picture##*/} carries no time" timeless "$picture"
done
exit $failed
