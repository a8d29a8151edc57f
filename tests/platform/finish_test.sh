#!/usr/bin/env bash
# make soak passes only when its two runs' summaries together report every frame asked for, and
# scripts/preview only when the run wrote every file it was asked for, in this run. The simulated
# game process is stood in for by a script that behaves as the case says; for the soak it prints
# what a real run printed (soak-run.txt, 100 frames), the summary among the test framework's
# lines.
# Usage: tests/platform/finish_test.sh BUILD
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../../scripts
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINE_RUN=$work/fake-run SOAK_RUN=$here/soak-run.txt
cat >"$WINE_RUN" <<'FAKE'
#!/usr/bin/env bash
# soak: print a real run's lines, its summary saying $RAN frames ($RAN_NONE without d3dx9_43;
# no summary at all where that is "none"), and exit $CODE; preview: write each -o file but $SKIP.
shift 2
if [ -n "${RAN:-}" ]; then
  ran=$RAN
  [ "${VANTOR_D3DX:-}" != none ] || ran=$RAN_NONE
  [ "$ran" = none ] || sed "s/^\(soak: seed 1, frames 0 to 99: \)100 frames /\1$ran frames /" "$SOAK_RUN"
elif [ -z "${QUIET:-}" ]; then
  option=""
  for a in "$@"; do
    if [ "$option" = -o ]; then
      if [ "$a" = "${SKIP:-}" ]; then :
      elif [ -n "${SEQUENCE:-}" ]; then
        for f in $(seq 0 $((SEQUENCE - 1))); do
          [ "$a-00$f.png" = "${SKIP:-}" ] || echo picture >"$a-00$f.png"
        done
      else
        echo picture >"$a"
      fi
    fi
    if [ "$option" = --strokes ] && [ "$a" != "${SKIP:-}" ]; then
      # With the display off ($EMPTY) the tool writes a strokes file with no line in it.
      if [ -n "${EMPTY:-}" ]; then : >"$a"; else echo '{}' >"$a"; fi
    fi
    option=$a
    [[ $a == -* ]] || option=""
  done
fi
exit "${CODE:-0}"
FAKE
chmod +x "$WINE_RUN"

failed=0
check() { # NAME EXPECTED-CODE GOT-CODE [TEXT]
  if [ "$3" = "$2" ] && { [ -z "${4:-}" ] || grep -qF -- "$4" "$work/out"; }; then
    echo "ok   $1: exit $3"
  else
    echo "FAIL $1: exit $3 (expected $2${4:+, and to read: $4}), output:"
    sed 's/^/  | /' "$work/out"
    failed=1
  fi
}

# ran with d3dx9_43, ran without, exit code of the runs, expected exit code, expected text
while read -r ran none code want text; do
  RAN=$ran RAN_NONE=$none CODE=$code "$scripts/soak" "$build" 1 100 >"$work/out" 2>&1
  check "soak of 100 frames that ran $ran and $none, exit $code" "$want" $? "$text"
done <<'CASES'
67 33 0 0
100 0 0 0
67 32 0 1 soak: the runs reported 99 frames of the 100 asked for: they did not finish
67 none 0 1 soak: the run without d3dx9_43 printed no summary: it did not finish
100 none 0 1 soak: the run without d3dx9_43 printed no summary: it did not finish
67 33 3 3
CASES
RAN=67 RAN_NONE=33 CODE=0 "$scripts/soak" "$build" 1 0x64 >"$work/out" 2>&1
check "soak of 0x64 frames that ran 67 and 33" 0 $?

state=$here/../../scenarios/low-descent.json
p=$work/picture
# what the stand-in leaves out, expected exit code, expected text; then the arguments
while IFS='|' read -r skip want text args; do
  rm -f "$work"/picture*
  # shellcheck disable=SC2086
  SKIP=$skip SEQUENCE=$([[ $args == *--sequence* ]] && echo 3) \
    BUILD=$build "$scripts/preview" "$state" ${args//@/$p} >"$work/out" 2>&1
  check "preview ${args//@/picture} without '${skip##*/}'" "$want" $? "$text"
done <<CASES
|0||-o @.png --strokes @.jsonl
$p.png|1|preview: the run did not write $p.png|-o @.png --strokes @.jsonl
$p.jsonl|1|preview: the run did not write $p.jsonl|-o @.png --strokes @.jsonl
|0||--sequence 3 -o @
$p-001.png|1|preview: the run did not write $p-001.png|--sequence 3 -o @
CASES

# The strokes file as the run leaves it: the display on, off (an empty file), a file of an earlier
# run left in place, none. An empty file written by this run is a good one.
# what the stand-in does with the strokes file (write, empty or skip), what was there before,
# expected exit code, expected text
while IFS='|' read -r case strokes before want text; do
  rm -f "$work"/picture*
  if [ -n "$before" ]; then
    echo "$before" >"$p.jsonl"
    touch -d '1 hour ago' "$p.jsonl"
  fi
  SKIP=$([ "$strokes" = skip ] && echo "$p.jsonl") EMPTY=$([ "$strokes" = empty ] && echo 1) \
    BUILD=$build "$scripts/preview" "$state" -o "$p.png" --strokes "$p.jsonl" >"$work/out" 2>&1
  check "preview, strokes file: $case" "$want" $? "$text"
done <<CASES
display on|write||0|
display off|empty||0|
display off, over the file of an earlier run|empty|{}|0|
stale, left by an earlier run|skip|{}|1|preview: the run did not write $p.jsonl
missing|skip||1|preview: the run did not write $p.jsonl
CASES

# A file left from an earlier run is not this run's.
echo old >"$p.png"
touch -d '1 hour ago' "$p.png"
QUIET=1 BUILD=$build "$scripts/preview" "$state" -o "$p.png" >"$work/out" 2>&1
check "preview over an old picture that the run did not write" 1 $? \
  "preview: the run did not write $p.png"
exit $failed
