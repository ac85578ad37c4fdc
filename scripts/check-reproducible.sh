#!/usr/bin/env bash
# Builds the release binary twice from the same sources, in two folders of
# different names and depths (one build folder inside its sources, as the
# release preset has it, one outside), at the same time, and fails unless the
# two binaries are the same byte for byte.
#
#   scripts/check-reproducible.sh [work folder]    (default build/reproducible)
#
# Both builds are of a copy of the checkout's files as they are now (tracked
# and new ones, not build/), so an edit in the checkout meanwhile troubles
# neither. Prints how long the builds took and the binary's build id.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build/reproducible}
case $work in /*) ;; *) work=$root/$work ;; esac
rm -rf "$work"
mkdir -p "$work/a/vantor" "$work/b/a-longer-folder-name/src-copy"
first=$work/a/vantor
second=$work/b/a-longer-folder-name/src-copy
(cd "$root" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) | tar -C "$first" -xf -
cp -a "$first/." "$second/"

jobs=$(( ($(nproc) + 1) / 2 ))
start=$SECONDS
build() { # build SOURCE BUILD_FOLDER LOG
    { cmake --preset release -S "$1" -B "$2" && cmake --build "$2" -j "$jobs" --target vantor; } >"$3" 2>&1
}
build "$first" "$first/build/release" "$work/a.log" & one=$!
build "$second" "$work/b/out" "$work/b.log" & two=$!
status=0
wait "$one" || { status=1; cat "$work/a.log" >&2; }
wait "$two" || { status=1; cat "$work/b.log" >&2; }
(( status == 0 )) || { echo "reproducible: a build failed" >&2; exit 1; }

a=$first/build/release/src/vantor
b=$work/b/out/src/vantor
if ! cmp -s "$a" "$b"; then
    echo "reproducible: FAILED: $a and $b differ" >&2
    cmp "$a" "$b" >&2 || true
    exit 1
fi
id=$(readelf -n "$a" | sed -n 's/.*Build ID: //p')
echo "reproducible: two release builds in different folders are the same $(stat -c %s "$a") bytes (build id $id; $((SECONDS - start)) s)"
