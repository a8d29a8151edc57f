#!/usr/bin/env bash
# A module run that ends before its tests are over fails, whatever its exit code and however it
# ended, and says which test was running and which module asked for the end.
# Usage: tests/platform/early_end_test.sh BUILD
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
run=$here/../../scripts/wine-run
# These runs end early on purpose: they are not the test run's early ends.
unset VANTOR_EARLY_END_LOG
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$build"

failed=0
check() { # NAME EXPECTED-CODE OUTPUT-FILE GOT-CODE TEXT...
  local name=$1 want=$2 out=$3 got=$4 text
  shift 4
  local ok=1
  if [ "$want" = nonzero ]; then [ "$got" != 0 ] || ok=0; else [ "$got" = "$want" ] || ok=0; fi
  for text in "$@"; do grep -qF -- "$text" "$out" || ok=0; done
  if [ $ok = 1 ]; then
    echo "ok   $name: exit $got"
  else
    echo "FAIL $name: exit $got (expected $want), output:"
    sed 's/^/  | /' "$out"
    echo "  expected to read: $*"
    failed=1
  fi
}

module() { # TEST, then more arguments for the module
  local test=$1
  shift
  "$run" "$build/hostsim.exe" early_end_tests.dll --gtest_also_run_disabled_tests \
    "--gtest_filter=EarlyEnd.DISABLED_$test" "$@"
}

# test, expected exit code, what the message must name (| between texts)
while IFS='|' read -r test code texts; do
  module "$test" >"$work/out" 2>&1
  got=$?
  IFS='|' read -r -a expected <<<"$texts"
  check "$test" "$code" "$work/out" "$got" "${expected[@]}"
done <<'CASES'
Finishes|0|[  PASSED  ] 1 test.
ExitProcess|nonzero|early_end_tests.dll ended early, with exit code 0, while test EarlyEnd.DISABLED_ExitProcess was running|the process ends with exit code 0, called from culprit.dll+0x
TerminateProcess|nonzero|ended early, with exit code 0, while test EarlyEnd.DISABLED_TerminateProcess was running|called from culprit.dll+0x
Exit|nonzero|ended early, with exit code 0, while test EarlyEnd.DISABLED_Exit was running|called from culprit.dll+0x
ExitLastThread|nonzero|ended early|while test EarlyEnd.DISABLED_ExitLastThread was running|called from culprit.dll+0x
ExitThreadWhileAnotherRuns|nonzero|ended early|the game's thread ends with exit code 0, called from culprit.dll+0x
TerminateThread|nonzero|ended early|the game's thread ends with exit code 0, called from culprit.dll+0x
AtAttach|nonzero|ended early, with exit code 0, while test EarlyEnd.DISABLED_AtAttach was running|called from culprit.dll+0x
CASES

# The real caller named, not a return address left on the stack by an earlier call: the culprit
# prints where its call returns to.
module ExitProcessOverStaleReturns >"$work/out" 2>&1
got=$?
real=$(sed -n 's/^real caller: \(culprit\.dll+0x[0-9A-F]*\)\r\{0,1\}$/\1/p' "$work/out")
check "ExitProcessOverStaleReturns" nonzero "$work/out" "$got" "ended early" \
  "called from ${real:-the address the culprit prints} through"

# A test that expects its process to end keeps the exit code, and still learns how it ended.
VANTOR_EARLY_END=expected module ExitProcess >"$work/out" 2>&1
check "ExitProcess, expected" 0 "$work/out" $? "ended early" "called from culprit.dll+0x"

# Ended from outside: nothing in the process could say so.
export EARLY_END_READY=$work/ready
module WaitsToBeEnded >"$work/out" 2>&1 &
runner=$!
for _ in $(seq 600); do
  [ -e "$work/ready" ] && break
  sleep 0.1
done
# The Wine process is the one that holds this run's record in its environment.
for pid in $(pgrep -f 'hostsim.exe'); do
  tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -q "^EARLY_END_READY=$work/ready$" &&
    [ "$(cat /proc/$pid/comm 2>/dev/null)" != bash ] && kill -KILL "$pid"
done
wait $runner
check "WaitsToBeEnded, killed" nonzero "$work/out" $? \
  "ended early" "while test EarlyEnd.DISABLED_WaitsToBeEnded was running" "ended from outside"
exit $failed
