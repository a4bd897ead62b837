#!/usr/bin/env bash
# Load test of the monitor's embedded web server with wrk.
#
#   bench/web/load.sh [BUILD_DIR]
#
# Creates a throw-away instance under /tmp on a free loopback port, starts
# the monitor there in trace mode and loads it: 50 connections for 30 s and
# then 10 connections for 15 s, each against the status page and against an
# image; before them, 10 connections for 15 s against the status page with
# the cookie of one web session. Prints requests per second, latency percentiles, errors, the
# monitor's largest resident set during the load, its open descriptors
# before and after, and the page files left behind; then checks that the
# monitor still runs, no descriptor leaked and no page file was left, stops
# the monitor with SIGINT and removes the instance. Exit 0 when the checks
# pass (the speed and memory targets are printed, not enforced).
#
# Environment: LOAD_LONG / LOAD_SHORT (seconds of the 50- and 10-connection
# runs, default 30 and 15), LOAD_IMAGE (image file the probe wraps, default
# RavelinMonitor.jpg), LOAD_KEEP=1 keeps the instance directory.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-${BUILD_DIR:-$root/build}}" && pwd)" || exit 2
. "$here/lib.sh"

if ! command -v wrk >/dev/null; then
  echo "load: wrk is not installed (Debian package wrk)" >&2
  exit 2
fi
long="${LOAD_LONG:-30}"
short="${LOAD_SHORT:-15}"
trap load_stop EXIT
trap 'exit 130' INT TERM

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
load_start "$build" || exit 1
echo "monitor pid $LOAD_PID on $LOAD_BASE (instance $LOAD_ROOT)"
echo "image probe: $LOAD_IMAGE_URL ($LOAD_IMAGE_BYTES bytes of ${LOAD_IMAGE:-RavelinMonitor.jpg})"

# A few warm-up requests, then the idle figures.
for _ in 1 2 3; do load_status_line "$LOAD_BASE/PerfStatus.htm" >/dev/null; done
sleep 1
idle_fds=$(load_fds)
idle_rss=$(load_rss_kb)
echo "idle: $idle_fds open descriptors, VmRSS $idle_rss kB"
echo

fail=0
out="$LOAD_ROOT/wrk"
mkdir -p "$out"
declare -A rps
printf '%-22s %5s %4s %10s %8s %8s %8s %8s %8s %s\n' \
  run conns secs req/s p50 p90 p99 requests non-2xx "socket errors"
load_rss_start
# wrk sends no cookie, so every status request opens a new web session that
# lives "WebSessionTimeout" minutes. The first run comes back with one
# session's cookie, as a browser does, while the session table is still small.
cookie="$(load_session_cookie)"
for spec in "10 $short status+cookie" "50 $long status" "50 $long image" "10 $short status" \
            "10 $short image"; do
  set -- $spec
  c=$1 d=$2 what=$3 header=""
  url="$LOAD_BASE/PerfStatus.htm"
  [ "$what" = image ] && url="$LOAD_IMAGE_URL"
  [ "$what" = status+cookie ] && header="$cookie"
  f="$out/$what-$c.txt"
  if ! load_wrk "$c" "$d" "$url" "$f" "$header"; then
    echo "load: wrk failed on $url:" >&2
    cat "$f" >&2
    fail=1
    continue
  fi
  rps[$what-$c]=$(wrk_rps "$f")
  printf '%-22s %5s %4s %10s %8s %8s %8s %8s %8s %s\n' "$what" "$c" "$d" \
    "$(wrk_rps "$f")" "$(wrk_pct "$f" 50)" "$(wrk_pct "$f" 90)" "$(wrk_pct "$f" 99)" \
    "$(wrk_requests "$f")" "$(wrk_non2xx "$f")" "$(wrk_socket_errors "$f")"
  load_running || break
done
load_rss_stop
max_rss=$(load_rss_max_kb)
read -r after_fds settle <<<"$(load_fds_settled "$idle_fds" 3)"
pages=$(load_page_files)
echo
echo "wrk outputs: $out (kept with LOAD_KEEP=1)"
echo

echo "figures against targets:"
printf '  %-40s %12s   target %s\n' "status pages/s, 10 connections" "${rps[status-10]:-n/a}" ">= 6000"
printf '  %-40s %12s   target %s\n' "images/s, 10 connections" "${rps[image-10]:-n/a}" ">= 10000"
printf '  %-40s %12s   target %s\n' "max VmRSS under load" "${max_rss:-n/a} kB" "<= 10240 kB"
printf '  %-40s %12s   target %s\n' "  same, with a session cookie" "${rps[status+cookie-10]:-n/a}" ">= 6000"
printf '  %-40s %12s\n' "status pages/s, 50 connections" "${rps[status-50]:-n/a}"
printf '  %-40s %12s\n' "images/s, 50 connections" "${rps[image-50]:-n/a}"
echo

echo "checks:"
if load_running; then echo "  ok   the monitor is still running"
else echo "  FAIL the monitor is no longer running"; fail=1; fi
if [ "$after_fds" -le "$idle_fds" ]; then
  echo "  ok   descriptors back to idle: $after_fds (idle $idle_fds, after ${settle}s)"
else
  echo "  FAIL descriptors leaked: $after_fds open after 3 s (idle $idle_fds)"; fail=1
fi
if [ "$pages" -eq 0 ]; then echo "  ok   no page file left in $LOAD_HTML"
else echo "  FAIL $pages page files PRF*_*.htm left in the HTML directory"; fail=1; fi
log="$LOAD_ROOT/var/log/twrv/twRVPerf.log"
echo "log: $(grep -c 'Maximum inbound threads' "$log" 2>/dev/null) connections refused as too busy," \
  "$(grep -c 'Unable to send the HTML file' "$log" 2>/dev/null) page sends cut (wrk closes at its end)"
exit $fail
