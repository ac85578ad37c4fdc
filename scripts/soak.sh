#!/usr/bin/env bash
# A seeded random walk of COUNT keys (default 20000) over every screen of the
# built program, on a file of 1000 cards, in a pseudo-terminal: fails on a
# crash, a hang, a data file that no longer reads as whole cards, or a change
# of a file that no screen asked for. Prints the keys walked, the program's
# starts and endings, the cards appended, removed and edited, and the keys
# each screen took.
#
#   scripts/soak.sh [count] [seed]
#
# Builds in build/reliability (VANTOR_SANITIZE=ON when SANITIZE=1 is set).
set -euo pipefail

count=${1:-20000}
seed=${2:-$RANDOM}
if ! [[ $count =~ ^[0-9]+$ && $seed =~ ^[0-9]+$ ]] || (( count < 1 )); then
    echo "usage: $0 [count] [seed]" >&2
    exit 2
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/reliability${SANITIZE:+-sanitize}
mkdir -p "$build"
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_SANITIZE="${SANITIZE:+ON}" &&
       cmake --build "$build" --target vantor e2e -j"$(nproc)"; } >"$build/build.log" 2>&1; then
    cat "$build/build.log" >&2
    echo "building failed" >&2
    exit 2
fi

VANTOR_SOAK_KEYS=$count VANTOR_SOAK_SEED=$seed \
    "$build/tests/e2e" --gtest_filter='Soak.*' --gtest_color=no | grep -E '^(soak|  keys per screen|\[  (PASSED|FAILED) )|Failure' -A3
exit "${PIPESTATUS[0]}"
