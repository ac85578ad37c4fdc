#!/usr/bin/env bash
# Kills the built program with SIGKILL at random moments while it appends,
# removes and edits cards, COUNT times (default 1000), and checks after each
# kill that the data file is exactly the state before or after the change and
# that what a killed run left beside it troubles no later run. Prints the
# trials and their outcomes.
#
#   scripts/crash_trials.sh [count] [seed]
#
# Builds in build/reliability (VANTOR_SANITIZE=ON when SANITIZE=1 is set).
set -euo pipefail

count=${1:-1000}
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

VANTOR_CRASH_TRIALS=$count VANTOR_CRASH_SEED=$seed \
    "$build/tests/e2e" --gtest_filter='CrashSafety.*' --gtest_color=no | grep -E '^(crash trials|\[  (PASSED|FAILED) )|Failure' -A3
exit "${PIPESTATUS[0]}"
