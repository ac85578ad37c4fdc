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

source "$(dirname "$0")/reliability-common.sh"
run_reliability 1000 VANTOR_CRASH_TRIALS VANTOR_CRASH_SEED 'CrashSafety.*' '^(crash trials|\[  (PASSED|FAILED) )|Failure' "$@"
