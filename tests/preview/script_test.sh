#!/usr/bin/env bash
# What scripts/preview prints and where it draws. Standard output carries only the preview's own
# lines; the build's goes to standard error, a line for each part built, as the build reaches it,
# and nothing when nothing is built. `--all` draws into a new folder that takes the old one's
# place only at the end: a run that fails or is stopped leaves the old pictures as they were.
# With VANTOR_D3DX=builtin it draws into its own folder, asking for no strokes files or legend.
# The build is stood in for by a cmake that says what the case says, the simulated game
# process by a script that writes what it is asked for; the scripts and scenarios are copies, so
# that the pictures go into a scratch tree.
# Usage: tests/preview/script_test.sh BUILD
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir -p "$tree" "$work/bin"
cp -r "$here/../../scripts" "$here/../../scenarios" "$tree/"
convert -size 64x48 xc:navy "$work/frame.png"

cat >"$work/bin/cmake" <<'FAKE'
#!/usr/bin/env bash
# The build: prints the lines of $SAYS; "@wait FILE" waits until FILE is there (20 s at most).
while IFS= read -r line; do
  if [[ $line == @wait\ * ]]; then
    for _ in $(seq 200); do [ -e "${line#@wait }" ] && break; sleep 0.1; done
  else
    echo "$line"
  fi
done <"$SAYS"
exit "${BUILT:-0}"
FAKE
export WINE_RUN=$work/fake-run
cat >"$WINE_RUN" <<'FAKE'
#!/usr/bin/env bash
# The preview tool: writes each file it is asked for and says so as the tool does; with
# DRAW=fail it fails after the first picture, with DRAW=hang it waits to be stopped. With
# DRAW=fail-scenes the process that draws the scenarios fails once the other one, which is left
# the manoeuvre's later frames, has started and waits to be stopped ($HUNG is its process id).
shift 2
echo "$*" >>"$ASKED"
if [ "${DRAW:-}" = fail-scenes ]; then
  if [[ $* != *low-descent* ]]; then
    echo $$ >"$HUNG.new" && mv "$HUNG.new" "$HUNG"
    exec sleep 600
  fi
  for _ in $(seq 200); do [ -e "$HUNG" ] && break; sleep 0.1; done
  exit 1
fi
option=""
for a in "$@"; do
  case $option in
  -o)
    if [ -n "${sequence:-}" ]; then
      for f in $(seq -f %03g 0 $((sequence - 1))); do cp "$FRAME" "$a-$f.png"; done
    else
      cp "$FRAME" "$a"
    fi
    echo "preview: $state -> $a"
    [ "${DRAW:-}" != fail ] || exit 1
    if [ "${DRAW:-}" = hang ]; then
      touch "$DRAWING"
      sleep 600
    fi
    sequence=""
    ;;
  --strokes) echo '{}' >"$a" ;;
  --legend) echo "viewbox 0 0 64 48" >"$a" ;;
  --sequence) sequence=$a ;;
  esac
  option=""
  if [[ $a == -* ]]; then option=$a; elif [[ $a == *.json ]]; then state=$a; fi
done
FAKE
chmod +x "$WINE_RUN" "$work/bin/cmake"
export PATH=$work/bin:$PATH FRAME=$work/frame.png ASKED=$work/asked DRAWING=$work/drawing BUILD=$build
export HUNG=$work/hung
unset VANTOR_D3DX

failed=0
check() { # NAME, then a command that must succeed
  if "${@:2}"; then
    echo "ok   $1"
  else
    echo "FAIL $1"
    for f in out err; do sed "s/^/  $f | /" "$work/$f"; done
    failed=1
  fi
}
preview() { "$tree/scripts/preview" "$@" >"$work/out" 2>"$work/err"; }
says() { printf '%s\n' "$@" >"$work/says"; }
export SAYS=$work/says
state=$tree/scenarios/low-descent.json

# ---- standard output and standard error -------------------------------------------------------
built=("[ 20%] Built target hostsim" "[ 60%] Built target vantor" "[100%] Built target preview")
# the case, its build's lines (| between them), what standard error must hold (| between lines)
while IFS=';' read -r case lines expected; do
  IFS='|' read -r -a lines <<<"$lines"
  says "${lines[@]}"
  preview "$state" -o "$work/one.png"
  code=$?
  check "$case: exit 0" test $code = 0
  check "$case: standard output is the frame's line alone" \
    test "$(cat "$work/out")" = "preview: $state -> $work/one.png"
  check "$case: standard error says what was built" test "$(cat "$work/err")" = "${expected//|/$'\n'}"
done <<CASES
nothing to build;${built[0]}|${built[1]}|${built[2]};
the plug-in built;[ 10%] Building CXX object render/CMakeFiles/vantor_core.dir/Resources.cpp.obj|[ 12%] Building CXX object render/CMakeFiles/vantor_core.dir/Shapes.cpp.obj|[ 14%] Linking CXX static library lib/libvantor_core.a|[ 14%] Built target vantor_core|[ 29%] Linking CXX shared library vantor.asi|${built[1]};preview: building vantor_core|preview: building vantor
the prefix made;${built[0]}|make-wineprefix: making the Wine prefix $build/wineprefix, once per build tree|${built[2]};make-wineprefix: making the Wine prefix $build/wineprefix, once per build tree
CASES

says "[ 10%] Building CXX object host/CMakeFiles/vantor_core.dir/Patching.cpp.obj" "error: no"
BUILT=2 preview "$state" -o "$work/one.png"
code=$?
check "a failed build: exit 1, the build's output on standard error, none on standard output" \
  test $code = 1 -a -z "$(cat "$work/out")" -a "$(tail -n 1 "$work/err")" = "error: no"

# Each part is named while the build still goes on, not when it ends.
says "[ 41%] Building CXX object tools/CMakeFiles/previewcore.dir/preview/Preview.cpp.obj" \
  "@wait $work/seen" "${built[2]}"
rm -f "$work/seen"
preview "$state" -o "$work/one.png" &
running=$!
for _ in $(seq 150); do
  grep -qs "preview: building previewcore" "$work/err" && touch "$work/seen" && break
  sleep 0.1
done
check "a part is named while the build goes on" test -e "$work/seen"
touch "$work/seen"
wait $running

# ---- where --all draws -------------------------------------------------------------------------
says "${built[@]}"
folder=$tree/out/preview
listing() { (cd "$1" && find . -type f -exec sha256sum {} + | sort -k2); }
mkdir -p "$folder"
echo "the last run's pictures" >"$folder/old.png"
listing "$folder" >"$work/before"
leftovers() { test -z "$(find "$tree/out" -maxdepth 1 -name '*.new-*')"; }
# How a run ends, then what it must leave (replaced: the new pictures; kept: the old ones)
while read -r how expected; do
  rm -f "$work/drawing"
  if [ "$how" = stopped ]; then
    DRAW=hang setsid "$tree/scripts/preview" --all >"$work/out" 2>"$work/err" &
    running=$!
    for _ in $(seq 300); do [ -e "$work/drawing" ] && break; sleep 0.1; done
    kill -TERM -- -$running
    wait $running
  else
    DRAW=$how preview --all
  fi
  if [ "$expected" = kept ]; then
    check "--all, $how: the old pictures are left as they were" \
      cmp -s "$work/before" <(listing "$folder")
  else
    check "--all, $how: the new pictures replace the old ones" \
      test -s "$folder/contact-sheet.png" -a -s "$folder/legend.png" -a ! -e "$folder/old.png"
  fi
  check "--all, $how: no folder left half drawn" leftovers
done <<'CASES'
fail kept
stopped kept
ok replaced
CASES

# One process fails: the run ends the other, which would draw on, and keeps the old pictures.
ended() { ! kill -0 "$1" 2>/dev/null; }
listing "$folder" >"$work/before"
rm -f "$HUNG"
DRAW=fail-scenes preview --all &
running=$!
for _ in $(seq 300); do ended $running && break; sleep 0.1; done
check "--all, one process failed: the run ends" ended $running
kill $running 2>/dev/null
wait $running
check "--all, one process failed: its other process was there" test -s "$HUNG"
check "--all, one process failed: its other process is ended too" ended "$(cat "$HUNG")"
check "--all, one process failed: the old pictures are left as they were" \
  cmp -s "$work/before" <(listing "$folder")
check "--all, one process failed: no folder left half drawn" leftovers

# Wine's own d3dx9_43 has no stroke log: no strokes files, no legend, a folder of its own.
: >"$work/asked"
listing "$folder" >"$work/before"
VANTOR_D3DX=builtin preview --all
code=$?
check "builtin: exit 0" test $code = 0
check "builtin: the tool is asked for no strokes file and no legend" \
  test -s "$work/asked" -a -z "$(grep -e --strokes -e --legend "$work/asked")"
check "builtin: the pictures go into out/preview-builtin" \
  test -s "$tree/out/preview-builtin/contact-sheet.png" -a -s "$tree/out/preview-builtin/manoeuvre.gif"
check "builtin: out/preview is left as it was" cmp -s "$work/before" <(listing "$folder")
check "builtin: standard error says why there is no legend" \
  grep -q "no strokes files and no legend" "$work/err"
exit $failed
