# Shared by crash_trials.sh and soak.sh: checks their [count] [seed], builds the
# program and the end-to-end tests in build/reliability (with the sanitizers when
# SANITIZE=1 is set), and runs one suite with that count and seed.
#
#   run_reliability DEFAULT_COUNT COUNT_VARIABLE SEED_VARIABLE GTEST_FILTER OUTPUT_PATTERN [count] [seed]
run_reliability() {
    local default_count=$1 count_variable=$2 seed_variable=$3 filter=$4 pattern=$5
    shift 5
    local count=${1:-$default_count}
    local seed=${2:-$RANDOM}
    if ! [[ $count =~ ^[0-9]+$ && $seed =~ ^[0-9]+$ ]] || (( count < 1 )); then
        echo "usage: $0 [count] [seed]" >&2
        exit 2
    fi

    local root build
    root=$(cd "$(dirname "$0")/.." && pwd)
    build=$root/build/reliability${SANITIZE:+-sanitize}
    mkdir -p "$build"
    if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_SANITIZE="${SANITIZE:+ON}" &&
           cmake --build "$build" --target vantor e2e -j"$(nproc)"; } >"$build/build.log" 2>&1; then
        cat "$build/build.log" >&2
        echo "building failed" >&2
        exit 2
    fi

    env "$count_variable=$count" "$seed_variable=$seed" \
        "$build/tests/e2e" --gtest_filter="$filter" --gtest_color=no | grep -E "$pattern" -A3
    exit "${PIPESTATUS[0]}"
}
