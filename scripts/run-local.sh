#!/usr/bin/env bash
# Builds the monitor and runs it in trace mode on a local instance inside the
# checkout (./local), created with working defaults on first use.
# CTRL-C stops it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build="${BUILD_DIR:-$root/build}"
export TWRV_ROOT="${TWRV_ROOT:-$root/local}"
export TWRV_SCM_BACKEND="${TWRV_SCM_BACKEND:-builtin}"
"$root/scripts/init-instance.sh" "$build"
echo "Instance: $TWRV_ROOT (log: $TWRV_ROOT/var/log/twrv/twRVPerf.log)"
exec "$build/src/service/twRVPerf" /TRACE
