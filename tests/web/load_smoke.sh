#!/usr/bin/env bash
# Short load on the monitor's web server: 20 connections for 3 s against the
# status page and an image, on a throw-away instance. Checks that the monitor
# survives, every descriptor is closed again, no page file is left and wrk
# met no more than a few socket errors. Exit 77 (skipped) without wrk.
#   tests/web/load_smoke.sh BUILD_DIR
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:?usage: load_smoke.sh BUILD_DIR}"
if ! command -v wrk >/dev/null; then
  echo "wrk is not installed: skipped"
  exit 77
fi
. "$here/../../bench/web/lib.sh"
trap load_stop EXIT
trap 'exit 130' INT TERM

load_start "$build" || exit 1
load_status_line "$LOAD_BASE/PerfStatus.htm" >/dev/null
sleep 1
idle=$(load_fds)
fail=0
for url in "$LOAD_BASE/PerfStatus.htm" "$LOAD_IMAGE_URL"; do
  f="$LOAD_ROOT/wrk.txt"
  if ! load_wrk 20 3 "$url" "$f"; then
    echo "FAIL wrk on $url:"; cat "$f"; fail=1; continue
  fi
  n=$(wrk_requests "$f") errors=$(wrk_socket_error_total "$f")
  echo "$url: $n answers, $(wrk_rps "$f") req/s, non-2xx $(wrk_non2xx "$f"), socket errors: $(wrk_socket_errors "$f")"
  # wrk's own cut at the end of the run leaves up to one error a connection.
  if [ "${n:-0}" -lt 20 ]; then echo "FAIL only ${n:-0} answers"; fail=1; fi
  if [ "$errors" -gt 40 ]; then echo "FAIL $errors socket errors"; fail=1; fi
done
read -r after settle <<<"$(load_fds_settled "$idle" 3)"
pages=$(load_page_files)
if load_running; then echo "ok   still running"; else echo "FAIL the monitor ended"; fail=1; fi
if [ "$after" -le "$idle" ]; then echo "ok   descriptors $after (idle $idle)"
else echo "FAIL descriptors $after after 3 s, idle $idle"; fail=1; fi
if [ "$pages" -eq 0 ]; then echo "ok   no page file left"
else echo "FAIL $pages page files left"; fail=1; fi
exit $fail
