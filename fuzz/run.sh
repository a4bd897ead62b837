#!/bin/sh
# Builds every libFuzzer target fuzz/*_fuzz.cpp and runs each for SECONDS
# seconds (default 300). Usage: fuzz/run.sh [SECONDS] [TARGET...]
#
# The targets are CMake targets (fuzz/CMakeLists.txt, option TWRV_FUZZ)
# linked against the project's own libraries, built with clang++ and the
# fuzzer, address and undefined-behaviour sanitizers into a build folder of
# their own: build-fuzz/ beside fuzz/ (or $FUZZ_BUILD_DIR). Each run starts
# from the seeds of fuzz/corpus/<target>/, copied into the working corpus
# build-fuzz/corpus/<target>/ (fuzz/corpus is only read); what the fuzzer
# finds stays in build-fuzz/. Exits 1 when a target fails to build or finds
# a crash, a leak or a time-out (the input is kept as build-fuzz/<target>-*).
# FUZZ_CXX and FUZZ_CC name another clang (default clang++ and clang).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
seconds=${1:-300}
[ $# -gt 0 ] && shift
out=${FUZZ_BUILD_DIR:-$top/build-fuzz}
jobs=$(nproc)

if [ $# -eq 0 ]; then
    set -- $(cd "$here" && ls *_fuzz.cpp | sed 's/\.cpp$//')
fi

echo "== building $* in $out"
mkdir -p "$out"
cmake -S "$top" -B "$out" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER="${FUZZ_CC:-clang}" -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++}" \
    -DTWRV_FUZZ=ON -DTWRV_TESTS=OFF -DTWRV_BENCH=OFF >"$out/configure.log" 2>&1 || {
    cat "$out/configure.log"; exit 1; }
cmake --build "$out" -j"$jobs" --target "$@"

status=0
for t in "$@"; do
    work="$out/corpus/$t"
    mkdir -p "$work"
    if [ -d "$here/corpus/$t" ]; then
        cp "$here/corpus/$t"/* "$work"/
    else
        echo "!! $t has no seeds in fuzz/corpus/$t"
    fi
    echo "== running $t for $seconds s ($(ls "$work" | wc -l) inputs)"
    if (cd "$out" && "$out/fuzz/$t" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
            -artifact_prefix="$out/$t-" "$work" >"$out/$t.log" 2>&1); then
        grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' \
            "$out/$t.log" || tail -n 12 "$out/$t.log"
    else
        tail -n 60 "$out/$t.log"
        echo "!! $t failed; see $out/$t.log and $out/$t-*"
        status=1
    fi
done
exit $status
