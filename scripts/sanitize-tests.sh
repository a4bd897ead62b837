#!/usr/bin/env bash
# The whole suite in an AddressSanitizer / UndefinedBehaviorSanitizer build
# (build-asan/, or $BUILD_DIR). Not part of CI, which runs the plain build:
# run it before an issue is called done. Arguments go to ctest (-R REGEX ...).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-asan}"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTWRV_SANITIZE=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 900 "$@"
