#!/usr/bin/env bash
# scripts/window-run makes a run again only when Wine could not make the program's window;
# a program that failed or crashed runs once. Wine is stood in for by a script that counts its
# runs and behaves as its first argument says.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/fake-wine" <<'FAKE'
#!/usr/bin/env bash
echo run >>"$COUNT"
case $1 in
  ok) echo "preview: done" ;;
  fail) echo "preview: cannot write out.png"; exit 1 ;;
  bad) echo "state.json: aircraft: missing"; exit 2 ;;
  crash) kill -SEGV $$ ;;
  nowindow) echo "CreateRealDevice: no window (error 1400)"; exit 1 ;;
  # Ends well only once its message has been seen while it still runs.
  talk)
    echo "preview: frame 1"
    echo "preview: a message" >&2
    for _ in $(seq 600); do [ -e "$SEEN" ] && exit 0; sleep 0.1; done
    exit 1 ;;
esac
FAKE
chmod +x "$work/fake-wine"

failed=0
# behaviour, runs expected, exit code expected
while read -r behaviour runs code; do
  export COUNT=$work/$behaviour.count
  WINE_RUN=$work/fake-wine "$here/../../scripts/window-run" "$behaviour" >"$work/out" 2>&1
  got=$?
  got_runs=$(wc -l <"$COUNT")
  if [ "$got" != "$code" ] || [ "$got_runs" != "$runs" ]; then
    echo "FAIL $behaviour: exit $got after $got_runs runs, expected exit $code after $runs runs"
    cat "$work/out"
    failed=1
  else
    echo "ok   $behaviour: exit $got after $got_runs runs"
  fi
done <<'CASES'
ok 1 0
fail 1 1
bad 1 2
crash 1 139
nowindow 3 1
CASES
# The program's output and its messages come through on their own streams, as they are written.
export COUNT=$work/talk.count SEEN=$work/seen
WINE_RUN=$work/fake-wine "$here/../../scripts/window-run" talk >"$work/out" 2>"$work/err" &
talk=$!
for _ in $(seq 600); do
  grep -qs "a message" "$work/err" && touch "$SEEN" && break
  sleep 0.1
done
wait $talk
got=$?
if [ $got = 0 ] && [ "$(cat "$work/out")" = "preview: frame 1" ] &&
  [ "$(cat "$work/err")" = "preview: a message" ]; then
  echo "ok   talk: the message on standard error while the program ran, the frame on standard output"
else
  echo "FAIL talk: exit $got (0 once the message is seen while the program runs); output:"
  cat "$work/out"
  echo "errors:"
  cat "$work/err"
  failed=1
fi
exit $failed
