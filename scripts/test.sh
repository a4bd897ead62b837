#!/usr/bin/env bash
# The whole test suite: set-up, build, and every test through ctest.
# Arguments are CMake options for the build (CI: -DTWRV_WERROR=ON).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$@"
cd "${BUILD_DIR:-$root/build}"
# Tests write only inside their own temporary folders: an instance folder of
# the machine's that was not there before the suite must not be there after.
absent=()
for dir in /etc/twrv /var/lib/twrv /var/log/twrv; do
  [ -e "$dir" ] || absent+=("$dir")
done
status=0
ctest --output-on-failure -j"$(nproc)" --timeout 600 || status=$?
for dir in "${absent[@]}"; do
  if [ -e "$dir" ]; then
    echo "test.sh: the suite created $dir on this machine; tests must write only in their own folders" >&2
    status=1
  fi
done
exit $status
