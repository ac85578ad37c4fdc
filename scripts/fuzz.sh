#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for the given number of seconds,
# several at once when there are cores for it. Prints the executions and the
# coverage (cov: edges, ft: features) each reached, and exits non-zero when any
# target crashed, leaked, hung or failed a check.
#
# card_reader also runs, at the same time and on the same corpus, as a build
# with no sanitizer ("card_reader/plain"): its own checks abort it all the
# same, and it tries about twice as many inputs a second. Each process takes
# up what the other adds to the corpus (libFuzzer reads the folder again every
# second), so the sanitized one runs the plain one's finds too.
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
plain_targets=(card_reader)
targets=("${@:-${all_targets[@]}}")
has_plain() { [[ " ${plain_targets[*]} " == *" $1 "* ]]; }

mkdir -p "$out/logs" "$out/artifacts"
rm -f "$out/logs/"*.status
if ! { CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$root/fuzz" -B "$out/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$out/build" -j"$(nproc)" &&
       CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$root/fuzz" -B "$out/plain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
           -DVANTOR_FUZZ_SANITIZERS= &&
       cmake --build "$out/plain" -j"$(nproc)" --target "${plain_targets[@]/#/fuzz_}"; } >"$out/logs/build.log" 2>&1; then
    cat "$out/logs/build.log" >&2
    echo "building the fuzz targets failed" >&2
    exit 2
fi
# One process of a target: run_build BUILD TARGET NAME, NAME naming its log
# and its crash inputs.
run_build() {
    local build=$1 target=$2 name=$3
    # Long enough for a data file of a few dozen cards, or several typed lines.
    local max_len=4096
    case $target in
        card_reader) max_len=8192 ;;
        input_line) max_len=1024 ;;
    esac
    # The first folder receives what the run finds; the seeds are read only.
    local status=0
    "$out/$build/fuzz_$target" "$out/corpus/$target" "$root/fuzz/corpus/$target" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
        -print_final_stats=1 -artifact_prefix="$out/artifacts/$name-" \
        >"$out/logs/$name.log" 2>&1 || status=$?
    echo "$status" >"$out/logs/$name.status"
    return "$status"
}
run_one() {
    local target=$1
    mkdir -p "$out/corpus/$target"
    if ! has_plain "$target"; then
        run_build build "$target" "$target"
        return
    fi
    local plain_status=0 status=0
    run_build plain "$target" "$target-plain" &
    local plain=$!
    run_build build "$target" "$target" || status=$?
    wait "$plain" || plain_status=$?
    return $(( status != 0 ? status : plain_status ))
}

# As many at once as there are cores, leaving one for the rest of the machine;
# a target with a plain build takes two.
slots=$(( $(nproc) > 1 ? $(nproc) - 1 : 1 ))
declare -A pid_of
declare -a started=() widths=()
running=0
for target in "${targets[@]}"; do
    if [[ ! -x $out/build/fuzz_$target ]]; then
        echo "no such fuzz target: $target" >&2
        exit 2
    fi
    width=1
    has_plain "$target" && width=2
    while (( running > 0 && running + width > slots )); do
        wait -n || true
        # Whichever ended, count again what still runs.
        running=0
        for k in "${!started[@]}"; do
            if kill -0 "${pid_of[${started[$k]}]}" 2>/dev/null; then running=$((running + widths[k])); fi
        done
    done
    run_one "$target" &
    pid_of[$target]=$!
    started+=("$target")
    widths+=("$width")
    running=$((running + width))
done
for target in "${targets[@]}"; do
    # Each process's own status is in its .status file, read below.
    wait "${pid_of[$target]}" || true
done

failed=0
printf '%-18s %12s %8s %8s  %s\n' target executions cov ft result
rows=()
for target in "${targets[@]}"; do
    rows+=("$target")
    has_plain "$target" && rows+=("$target-plain")
done
for row in "${rows[@]}"; do
    log=$out/logs/$row.log
    status=$(cat "$out/logs/$row.status" 2>/dev/null || echo "?")
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    result=ok
    if [[ $status != 0 ]]; then
        summary=$(grep -m1 -E '^SUMMARY:|ERROR: libFuzzer' "$log" || true)
        artifact=$(sed -n 's/.*Test unit written to //p' "$log" | tail -1)
        result="FAILED (exit $status) ${summary:-}; log $log${artifact:+; input $artifact}"
        failed=1
    fi
    printf '%-18s %12s %8s %8s  %s\n' "${row/-plain//plain}" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
if (( failed )); then
    echo "crash inputs, if any: $out/artifacts/" >&2
    exit 1
fi
