#!/usr/bin/env bash
# scripts/xdisplay shares one build tree's X server and Wine server by lease: the first lease
# starts them, the last one given back ends them, and nobody ends them under another's feet.
# The X server, the Wine server and Wine are stood in for by scripts that log what they are
# asked; the owners of the leases are sleeping processes.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
xdisplay=$here/../../scripts/xdisplay
work=$(mktemp -d)
owners=()
trap 'kill "${owners[@]}" 2>/dev/null; [ -f "$work/build/xdisplay" ] && kill "$(cut -d" " -f2 "$work/build/xdisplay")" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/build"
export PATH=$work/bin:$PATH WINEPREFIX=$work/build/wineprefix LOG=$work/log
cat >"$work/bin/Xvfb" <<'FAKE'
#!/usr/bin/env bash
echo 99 >&3
exec 3>&-
exec sleep 600
FAKE
cat >"$work/bin/wineserver" <<'FAKE'
#!/usr/bin/env bash
echo "wineserver $*" >>"$LOG"
FAKE
cat >"$work/bin/wine" <<'FAKE'
#!/usr/bin/env bash
echo "wine $*" >>"$LOG"
FAKE
chmod +x "$work/bin/"*
: >"$LOG"

failed=0
expect() { # WHAT, then a command that must succeed
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what" && failed=1; fi
}
owner() { # VARIABLE: a new sleeping process, to own a lease
  sleep 600 </dev/null >/dev/null 2>&1 &
  owners+=($!)
  printf -v "$1" %s $!
}
xserver() { cut -d' ' -f2 "$work/build/xdisplay" 2>/dev/null; }
ended() { # a process gone, or ended and waiting to be reaped
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}
killed_wine() { grep -q '^wineserver -k' "$LOG"; }

owner a
owner b
expect "the first lease starts the servers" [ "$("$xdisplay" start "$work/build" "$a")" = started ]
x=$(xserver)
expect "a second lease joins them" [ -z "$("$xdisplay" start "$work/build" "$b")" ]
expect "both hold a lease" [ "$("$xdisplay" users "$work/build" | sort | tr '\n' ' ')" = \
  "$(printf '%s\n' "$a" "$b" | sort | tr '\n' ' ')" ]
"$xdisplay" stop "$work/build" "$a"
expect "giving one back ends nothing" eval '! killed_wine && ! ended "$x"'
expect "the display stays" [ "$("$xdisplay" get "$work/build")" = :99 ]
"$xdisplay" stop "$work/build" "$b"
expect "the last one ends the Wine server" killed_wine
expect "and the X server" ended "$x"
expect "no display is left" [ -z "$("$xdisplay" get "$work/build")" ]

# A lease whose process is gone counts for nothing.
: >"$LOG"
owner c
owner d
"$xdisplay" start "$work/build" "$c" >/dev/null
x=$(xserver)
kill "$c"
wait "$c" 2>/dev/null
"$xdisplay" start "$work/build" "$d" >/dev/null
expect "a gone owner is no user" [ "$("$xdisplay" users "$work/build")" = "$d" ]
"$xdisplay" stop "$work/build" "$d"
expect "so the last live lease ends the servers" eval 'killed_wine && ended "$x"'

# A lease of a process id that now names another process counts for nothing.
owner e
"$xdisplay" start "$work/build" "$e" >/dev/null
echo 1 >"$work/build/xdisplay.leases/$e"
expect "a reused process id is no user" [ -z "$("$xdisplay" users "$work/build")" ]
"$xdisplay" stop "$work/build" "$e"

# The X server gone while a lease is held: a new user is refused at once, with the reason.
owner f
owner g
"$xdisplay" start "$work/build" "$f" >/dev/null
kill "$(xserver)"
sleep 0.2
"$xdisplay" start "$work/build" "$g" >"$work/out" 2>&1
code=$?
expect "a user is refused when the X server is gone under a lease" eval \
  '[ $code = 1 ] && grep -q "has ended while processes $f still use it" "$work/out"'
"$xdisplay" stop "$work/build" "$f"
exit $failed
