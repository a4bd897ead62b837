#!/bin/sh
# Builds every libFuzzer target fuzz/*_fuzz.cpp with clang++ (fuzzer, address
# and undefined-behaviour sanitizers) and runs each for SECONDS seconds
# (default 300). Usage: fuzz/run.sh [SECONDS] [TARGET...]
# Builds go to build-fuzz/ beside fuzz/; findings and the corpus stay there.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
seconds=${1:-300}
[ $# -gt 0 ] && shift
out="$top/build-fuzz"
mkdir -p "$out"
CXX=${CXX:-clang++}
flags="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$top/src"

# The sources each target needs besides its own file.
deps_for() {
    case "$1" in
        ini_fuzz) echo "$top/src/platform/ini.cpp" ;;
        *) [ -f "$here/$1.deps" ] && sed "s|^|$top/|" "$here/$1.deps" | tr '\n' ' ' ;;
    esac
}

if [ $# -eq 0 ]; then
    set -- $(cd "$here" && ls *_fuzz.cpp | sed 's/\.cpp$//')
fi
status=0
for t in "$@"; do
    echo "== building $t"
    # shellcheck disable=SC2046
    $CXX $flags -o "$out/$t" "$here/$t.cpp" $(deps_for "$t")
    mkdir -p "$out/$t.corpus"
    echo "== running $t for $seconds s"
    if ! (cd "$out" && "./$t" -max_total_time="$seconds" -print_final_stats=1 \
            -artifact_prefix="$out/$t-" "$out/$t.corpus" >"$out/$t.log" 2>&1); then
        echo "!! $t failed; see $out/$t.log"
        status=1
    fi
    tail -n 12 "$out/$t.log"
done
exit $status
