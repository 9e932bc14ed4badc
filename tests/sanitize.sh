#!/bin/bash
# Builds everything with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer in a
# build folder of its own and runs the whole test suite there. The black-box tests run the
# sanitized binary too, since they find it in the same build. Any report fails the script.
#
# Usage: tests/sanitize.sh [BUILD_DIR]   (default: build-sanitize in the repository)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-sanitize}

# clang when there is one, else gcc: both know the same flags.
if command -v clang++ >/dev/null; then
    compiler=clang++
else
    compiler=g++
fi

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT

# Reports also go to files, so one that a test swallows (a child whose stderr it ignores)
# still fails the run.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
export LSAN_OPTIONS="log_path=$reports/lsan"

generator=()
if command -v ninja >/dev/null; then
    generator=(-G Ninja)
fi

cmake -S "$repo" -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER="$compiler" \
    -DCMAKE_BUILD_TYPE=Debug -DVESP_SANITIZE=ON -DVESP_TESTS=ON
cmake --build "$build" -j"$(nproc)"

status=0
# The timing tests sleep rather than compute, so a few at a time is safe.
ctest --test-dir "$build" --output-on-failure -j4 || status=$?

if compgen -G "$reports/*" >/dev/null; then
    echo "sanitize.sh: sanitizer reports:" >&2
    for report in "$reports"/*; do
        echo "== $report" >&2
        cat "$report" >&2
    done
    status=1
fi
if [ "$status" -ne 0 ]; then
    echo "sanitize.sh: FAILED" >&2
else
    echo "sanitize.sh: all tests passed with $compiler and -fsanitize=address,undefined"
fi
exit "$status"
