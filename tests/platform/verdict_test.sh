#!/usr/bin/env bash
# The verdicts of the test platform's own scripts, case by case: scripts/run-tests (make test
# fails when a module run ended early, even after a second try passed, or when the run changed
# the work tree outside its build tree, out/ and dist/; one run per build tree) and
# scripts/wine-run (a module run passes only when the module returned and the process then
# ended with its result). CTest and Wine are stood in for by scripts that behave as each case
# says; the run records are the lines the simulated game process writes.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../../scripts
work=$(mktemp -d)
trap 'touch "$work/go"; wait; rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/build"
build=$work/build
export PATH=$work/bin:$PATH
unset VANTOR_EARLY_END_LOG VANTOR_EARLY_END

# run-tests checks the work tree it belongs to: a scratch one, with a copy of the scripts.
tree=$work/tree
mkdir -p "$tree"
cp -r "$scripts" "$tree/scripts"
scripts=$tree/scripts
printf '/build/\n/out/\n/dist/\n*.log\n' >"$tree/.gitignore"
echo "read me" >"$tree/README"
echo "notes" >"$tree/notes"
git -C "$tree" init -q
git -C "$tree" add -A
git -C "$tree" -c user.name=t -c user.email=t@t commit -qm tree

cat >"$work/bin/ctest" <<'FAKE'
#!/usr/bin/env bash
# A CTest run whose second tries passed: a module run that ended early left its message in the
# run's log ($EARLY, as scripts/wine-run writes it); the run's own verdict is $CODE. With $HOLD,
# it waits until that file appears. $DO is what its tests do in the work tree $TREE.
[ -z "${EARLY:-}" ] || echo "$EARLY" >>"$VANTOR_EARLY_END_LOG"
[ -z "${DO:-}" ] || (cd "$TREE" && eval "$DO")
if [ -n "${HOLD:-}" ]; then
  touch "$HOLD.held"
  for _ in $(seq 3000); do [ -e "$HOLD" ] && break; sleep 0.1; done
fi
exit "${CODE:-0}"
FAKE
cat >"$work/bin/wine" <<'FAKE'
#!/usr/bin/env bash
# The simulated game process: writes the run record $RECORD (lines separated by |) and exits
# with $CODE.
record=${VANTOR_RUN_RECORD#Z:}
[ -z "$RECORD" ] || tr '|' '\n' <<<"$RECORD" >"$record"
exit "$CODE"
FAKE
chmod +x "$work/bin/"*
# Where 32-bit code runs through qemu, scripts/wine-run starts Wine through it.
ln -s wine "$work/bin/qemu-i386-static"

failed=0
check() { # NAME EXPECTED-CODE GOT-CODE OUTPUT-FILE [TEXT...]
  local name=$1 want=$2 got=$3 out=$4 text ok=1
  shift 4
  [ "$got" = "$want" ] || ok=0
  for text in "$@"; do grep -qF -- "$text" "$out" || ok=0; done
  if [ $ok = 1 ]; then
    echo "ok   $name: exit $got"
  else
    echo "FAIL $name: exit $got (expected $want${*:+, and to read: $*}), output:"
    sed 's/^/  | /' "$out"
    failed=1
  fi
}

# ---- scripts/run-tests -------------------------------------------------------------------------

early="wine-run: a_tests.dll ended early, with exit code 0, while test A.B was running: the process ends with exit code 0, called from vantor.asi+0x2F9D through kernel32.dll"
# early end in the run, CTest's verdict, expected exit code, expected text
while IFS='|' read -r name line code want text; do
  # A log left by an earlier run is not this run's.
  echo "$early" >"$build/early-ends.log"
  EARLY=$line CODE=$code "$scripts/run-tests" "$build" 2 >"$work/out" 2>&1
  check "run-tests: $name" "$want" $? "$work/out" ${text:+"$text"} ${line:+"$line"}
done <<CASES
no early end, CTest passes||0|0|
an early end, CTest passes on the second try|$early|0|1|make test: 1 module runs ended early; the run fails:
no early end, CTest fails||8|8|
an early end, CTest fails|$early|8|8|make test: 1 module runs ended early; the run fails:
CASES

# A second run in the same build tree is refused while the first goes on; the first is unharmed.
HOLD=$work/go "$scripts/run-tests" "$build" 2 >"$work/first" 2>&1 &
first=$!
for _ in $(seq 3000); do [ -e "$work/go.held" ] && break; sleep 0.1; done
"$scripts/run-tests" "$build" 2 >"$work/out" 2>&1
check "run-tests: a second run in the same tree" 1 $? "$work/out" \
  "make test: a test run is already going on in $build; wait for it to end"
touch "$work/go"
wait $first
check "run-tests: the first run, once let go" 0 $? "$work/first"

# What a run's tests do in the work tree (after what was done before it), CTest's verdict, the
# expected exit code and what make test must say.
changed="make test: the run left the work tree changed outside build/, out/ and dist/"
export TREE=$tree
while IFS='|' read -r name before do code want text; do
  (cd "$tree" && git clean -qdfx -e build && git checkout -q . && eval "$before")
  DO=$do CODE=$code "$scripts/run-tests" "$build" 2 >"$work/out" 2>&1
  check "run-tests, work tree: $name" "$want" $? "$work/out" ${text:+"$changed"} ${text:+"$text"}
done <<CASES
a new file at the top||echo x >new.json|0|1|  new: new.json
a new file in new folders||mkdir -p a/b && echo x >a/b/c|0|1|  new: a/b/c
a new file that matches an ignore pattern||echo x >run.log|0|1|  new: run.log
a new file, and CTest fails||echo x >new.json|8|8|  new: new.json
a committed file changed||echo more >>README|0|1|  changed: README
a committed file deleted||rm README|0|1|  deleted: README
a changed file changed again|echo local >>notes|echo more >>notes|0|1|  changed: notes
a changed file put back|echo local >>notes|git checkout notes|0|1|  changed: notes
an untracked file deleted|echo mine >mine.txt|rm mine.txt|0|1|  deleted: mine.txt
an untracked file left alone|echo mine >mine.txt|touch mine.txt README|0|0|
files in build/, out/ and dist/||mkdir -p build out dist && touch build/x out/y dist/z|0|0|
files in the run's own build tree||echo x >"$build/x"|0|0|
CASES
# A build tree inside the work tree, neither ignored nor build/.
inside=$tree/other-build
mkdir -p "$inside"
DO="echo x >$inside/x" CODE=0 "$scripts/run-tests" "$inside" 2 >"$work/out" 2>&1
check "run-tests, work tree: files in the run's own build tree inside it" 0 $? "$work/out"

# ---- scripts/wine-run --------------------------------------------------------------------------

export VANTOR_XDISPLAY_LEASED=1
ran="started m.dll|tests begin|test A.B|end A.B"
# run record, exit code of the process, expected exit code, expected text
while IFS='!' read -r record code want text; do
  RECORD=$record CODE=$code VANTOR_EARLY_END_LOG=$work/log "$scripts/wine-run" \
    "$build/hostsim.exe" m.dll >"$work/out" 2>&1
  check "wine-run: record '${record//|/; }', exit $code" "$want" $? "$work/out" ${text:+"$text"}
done <<CASES
$ran|finished 0!0!0!
$ran|finished 1!0!1!wine-run: m.dll returned 1, then its process ended with exit code 0
$ran|finished 0!1!1!wine-run: m.dll returned 0, then its process ended with exit code 1
$ran|finished 1!1!1!
$ran|finished -1!255!255!
started m.dll|tests begin|test A.B!0!1!m.dll ended early, with exit code 0, while test A.B was running: nothing in the process asked for the end
started m.dll|tests begin|test A.B!3!3!m.dll ended early, with exit code 3, while test A.B was running
$ran|test A.C|ending: the process ends with exit code 0, called from x.dll+0x10!77!1!ended early, with exit code 77, while test A.C was running: the process ends with exit code 0, called from x.dll+0x10
$ran!0!1!m.dll ended early, with exit code 0, after test A.B had ended
started m.dll|tests begin!0!1!m.dll ended early, with exit code 0, before any test ran
!0!1!m.dll ended early, with exit code 0, before it was loaded
CASES

# make test learns of every early end of a module that was loaded, and of nothing else.
rm -f "$work/log"
for record in "started m.dll|tests begin|test A.B" "" "$ran|finished 0"; do
  RECORD=$record CODE=0 VANTOR_EARLY_END_LOG=$work/log "$scripts/wine-run" "$build/hostsim.exe" \
    m.dll >/dev/null 2>&1
done
echo "wine-run: m.dll ended early, with exit code 0, while test A.B was running: nothing in the process asked for the end: it was ended from outside (a signal, wineserver -k, a time-out) or died without a word" >"$work/want"
cmp -s "$work/log" "$work/want"
check "wine-run: the test run's log holds the one early end of a loaded module" 0 $? "$work/log"
exit $failed
