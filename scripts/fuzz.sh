#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for the given number of seconds,
# several at once when there are cores for it. Prints the executions and the
# coverage (cov: edges, ft: features) each reached, and exits non-zero when any
# target crashed, leaked, hung or failed a check.
#
#   scripts/fuzz.sh [seconds] [target...]      (default 60 seconds, every target)
#
# Everything it writes stays under build/fuzz/: the build, the grown corpus
# (the seeds in fuzz/corpus/ are only read), the logs and any crash input.
set -euo pipefail

seconds=${1:-60}
shift || true
if ! [[ $seconds =~ ^[0-9]+$ ]] || (( seconds < 1 )); then
    echo "usage: $0 [seconds] [target...]" >&2
    exit 2
fi

root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/fuzz
all_targets=(card_reader parse_number input_line key_decoder file_names format_using money)
targets=("${@:-${all_targets[@]}}")

mkdir -p "$out/logs" "$out/artifacts"
if ! { CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$root/fuzz" -B "$out/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$out/build" -j"$(nproc)"; } >"$out/logs/build.log" 2>&1; then
    cat "$out/logs/build.log" >&2
    echo "building the fuzz targets failed" >&2
    exit 2
fi
run_one() {
    local target=$1
    mkdir -p "$out/corpus/$target"
    # Long enough for a data file of a few dozen cards, or several typed lines.
    local max_len=4096
    case $target in
        card_reader) max_len=8192 ;;
        input_line) max_len=1024 ;;
    esac
    # The first folder receives what the run finds; the seeds are read only.
    "$out/build/fuzz_$target" "$out/corpus/$target" "$root/fuzz/corpus/$target" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
        -print_final_stats=1 -artifact_prefix="$out/artifacts/$target-" \
        >"$out/logs/$target.log" 2>&1
}

# As many at once as there are cores, leaving one for the rest of the machine.
slots=$(( $(nproc) > 1 ? $(nproc) - 1 : 1 ))
declare -A pid_of status_of
running=0
for target in "${targets[@]}"; do
    if [[ ! -x $out/build/fuzz_$target ]]; then
        echo "no such fuzz target: $target" >&2
        exit 2
    fi
    if (( running >= slots )); then
        wait -n || true
        running=$((running - 1))
    fi
    run_one "$target" &
    pid_of[$target]=$!
    running=$((running + 1))
done
for target in "${targets[@]}"; do
    if wait "${pid_of[$target]}"; then status_of[$target]=0; else status_of[$target]=$?; fi
done

failed=0
printf '%-14s %12s %8s %8s  %s\n' target executions cov ft result
for target in "${targets[@]}"; do
    log=$out/logs/$target.log
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    result=ok
    if (( status_of[$target] != 0 )); then
        summary=$(grep -m1 -E '^SUMMARY:|ERROR: libFuzzer' "$log" || true)
        artifact=$(sed -n 's/.*Test unit written to //p' "$log" | tail -1)
        result="FAILED (exit ${status_of[$target]}) ${summary:-}; log $log${artifact:+; input $artifact}"
        failed=1
    fi
    printf '%-14s %12s %8s %8s  %s\n' "$target" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
if (( failed )); then
    echo "crash inputs, if any: $out/artifacts/" >&2
    exit 1
fi
