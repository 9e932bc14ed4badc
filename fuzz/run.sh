#!/bin/bash
# Builds the fuzz targets with clang and runs each for SECONDS on a copy of its seed corpus.
# Any crash, leak, timeout, memory blow-up or broken invariant fails the script. At the end
# it prints, for each target, the executions, coverage (cov/ft) and corpus size.
#
# Usage: fuzz/run.sh SECONDS [BUILD_DIR]   (default build folder: build-fuzz in the repository)
set -euo pipefail

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]] || [ "$1" -lt 1 ]; then
    echo "usage: $0 SECONDS [BUILD_DIR]" >&2
    exit 2
fi
seconds=$1
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$repo/build-fuzz}
targets=(fuzz_run fuzz_names fuzz_relp fuzz_check)

generator=()
if command -v ninja >/dev/null; then
    generator=(-G Ninja)
fi
cmake -S "$repo" -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESP_FUZZ=ON -DVESP_TESTS=OFF
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# The targets run side by side; each stops by itself after SECONDS.
declare -A pids
for target in "${targets[@]}"; do
    name=${target#fuzz_}
    mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
    cp "$repo/fuzz/corpus/$name/"* "$work/$name/corpus/"
    # Long enough for a record past its 3,076-byte limit with many arguments around it.
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=8192 -print_final_stats=1 -artifact_prefix="$work/$name/artifacts/" \
        "$work/$name/corpus" >"$work/$name/log" 2>&1 &
    pids[$target]=$!
done

status=0
for target in "${targets[@]}"; do
    name=${target#fuzz_}
    result=0
    wait "${pids[$target]}" || result=$?
    if [ "$result" -ne 0 ] || compgen -G "$work/$name/artifacts/*" >/dev/null; then
        echo "== $target FAILED (status $result); its log:" >&2
        tail -n 60 "$work/$name/log" >&2
        status=1
    fi
done

echo
printf '%-11s %12s %8s %8s %8s\n' target executions cov ft corpus
for target in "${targets[@]}"; do
    name=${target#fuzz_}
    log=$work/$name/log
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -n 1)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    corpus=$(find "$work/$name/corpus" -type f | wc -l)
    printf '%-11s %12s %8s %8s %8s\n' "$target" "${executions:-?}" "${cov:-?}" "${ft:-?}" "$corpus"
done

if [ "$status" -ne 0 ]; then
    echo "fuzz/run.sh: FAILED" >&2
else
    echo "fuzz/run.sh: no crash, leak, timeout or broken invariant in ${seconds} s per target"
fi
exit "$status"
