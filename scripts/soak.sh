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

source "$(dirname "$0")/reliability-common.sh"
run_reliability 20000 VANTOR_SOAK_KEYS VANTOR_SOAK_SEED 'Soak.*' '^(soak|  keys per screen|\[  (PASSED|FAILED) )|Failure' "$@"
