#!/usr/bin/env bash
# The plug-in is the same bytes wherever and whenever it is built: the sources copied to another
# folder and built there, later, in another build folder, in another time zone and umask, give
# the build tree's vantor.asi byte for byte, and neither holds a path of its build.
# Only the plug-in's target is built there (no tests), which keeps this cheap.
# Usage: tests/build/reproducible_test.sh BUILD
set -uo pipefail
build=$(realpath -- "$1")
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
other=$work/elsewhere/vantor-source
mkdir -p "$other"
# The working tree as it is (uncommitted changes included), not build trees or packages.
git -C "$source" ls-files -z --cached --others --exclude-standard |
  (cd "$source" && xargs -0 tar -cf - --ignore-failed-read 2>/dev/null) | tar -xf - -C "$other"
# The version and the commit's time come from the same repository.
export GIT_DIR
GIT_DIR=$(git -C "$source" rev-parse --absolute-git-dir)
(
  umask 077
  export TZ=Pacific/Auckland
  cmake -S "$other" -B "$work/another-build" \
    -DCMAKE_TOOLCHAIN_FILE="$other/cmake/i686-w64-mingw32.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DVANTOR_TESTS=OFF >"$work/log" 2>&1 &&
    cmake --build "$work/another-build" -j 2 --target vantor >>"$work/log" 2>&1
) || {
  cat "$work/log"
  echo "FAIL the second build"
  exit 1
}
failed=0
second=$work/another-build/vantor.asi
if cmp -s "$build/vantor.asi" "$second"; then
  echo "ok   $second is $build/vantor.asi byte for byte"
else
  echo "FAIL $second differs from $build/vantor.asi (offset, then the bytes in octal):"
  cmp -l "$build/vantor.asi" "$second" | head -20
  failed=1
fi
for dll in "$build/vantor.asi" "$second"; do
  for path in "$source" "$build" "$other" "$work"; do
    if grep -qaF "$path" "$dll"; then
      echo "FAIL $dll holds the path $path"
      failed=1
    fi
  done
done
[ $failed = 1 ] || echo "ok   neither holds a path of its sources or build"
exit $failed
