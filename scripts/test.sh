#!/usr/bin/env bash
# The whole test suite: set-up, build, and every test through ctest.
# Arguments are CMake options for the build (CI: -DTWRV_WERROR=ON).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$@"
cd "${BUILD_DIR:-$root/build}"
ctest --output-on-failure -j"$(nproc)" --timeout 600
