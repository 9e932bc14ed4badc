#!/usr/bin/env bash
# Builds vesp once with each hardening flag alone and once with all of them
# (the default build), then measures them side by side in the same rounds of
# bench/run.py, with logger and the floor, and once more run by run in
# shuffled order with bench/startup_ab.py. The figures go to standard output
# and to build-bench/hardening.md; bench/RESULTS.md says what they showed.
#
# Usage: bench/hardening.sh [ROUNDS [RUNS]]   (default 25 rounds of run.py,
#                                             300 runs per build of startup_ab.py)
set -euo pipefail

rounds=${1:-25}
runs=${2:-300}
[[ $rounds =~ ^[1-9][0-9]*$ && $runs =~ ^[1-9][0-9]*$ ]] || {
    echo "usage: $0 [ROUNDS [RUNS]]" >&2
    exit 2
}
repo=$(cd "$(dirname "$0")/.." && pwd)
out=$repo/build-bench

# name|compile flags|link flags, each on top of -DVESP_HARDENING=OFF, the
# build as it was before the hardening: Debian's compiler makes it a PIE and
# its linker gives it partial RELRO by default, so those two are measured
# by taking them away.
variants='none||
fortify|-D_FORTIFY_SOURCE=2|
stack-protector|-fstack-protector-strong|
format|-Wformat -Werror=format-security|
relro-now||-Wl,-z,relro -Wl,-z,now
no-pie|-fno-pie|-no-pie'

build()
{
    local dir=$out/$1
    shift
    cmake -S "$repo" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVESP_TESTS=OFF "$@" \
        >"$dir.log" 2>&1 && cmake --build "$dir" -j8 --target vesp >>"$dir.log" 2>&1 || {
        echo "hardening.sh: building $dir failed; its log:" >&2
        cat "$dir.log" >&2
        exit 1
    }
}

mkdir -p "$out"
args=()
pairs=()
while IFS='|' read -r name cflags lflags; do
    build "$name" -DVESP_HARDENING=OFF "-DCMAKE_CXX_FLAGS=$cflags" \
        "-DCMAKE_EXE_LINKER_FLAGS=$lflags"
    args+=(--variant "$name=$out/$name/vesp")
    pairs+=("$name=$out/$name/vesp")
done <<<"$variants"
build all -DVESP_HARDENING=ON -DCMAKE_CXX_FLAGS= -DCMAKE_EXE_LINKER_FLAGS=
# Also as a variant: run.py keeps the programs in one cyclic order, so the
# main row always starts right after the floor and each variant right after
# another vesp. Compare the variants with each other.
args+=(--variant "all=$out/all/vesp")
pairs+=("all=$out/all/vesp")

# A flag that changes no byte of the binary can cost nothing; say so.
strip -o "$out/none.stripped" "$out/none/vesp"
for name in $(cut -d'|' -f1 <<<"$variants") all; do
    strip -o "$out/$name.stripped" "$out/$name/vesp"
    if [[ $name != none ]] && cmp -s "$out/none.stripped" "$out/$name.stripped"; then
        echo "$name: stripped binary identical to none"
    fi
done

rm -f "$out/hardening.md"
python3 "$repo/bench/run.py" --vesp "$out/all/vesp" "${args[@]}" --rounds "$rounds" \
    --out "$out/hardening.md"
# Medians of one round order are only as good as the spread between two
# identical builds; many runs in random order tell differences of a few
# per cent apart.
echo
python3 "$repo/bench/startup_ab.py" --runs "$runs" --floor "${pairs[@]}" |
    tee -a "$out/hardening.md"
