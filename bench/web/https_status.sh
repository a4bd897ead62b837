#!/usr/bin/env bash
# The status page of a running monitor over HTTPS beside plain HTTP: the
# instance of lib.sh (its checks, so the page carries values), HTTPS switched
# on on a second free loopback port through the settings store with a
# throw-away CA and server certificate made in the instance, the monitor
# started with them; then bench_https in its external mode: 10 client
# threads, plain and HTTPS with a new connection per answer (the HTTPS
# clients resuming their sessions), then HTTPS on kept connections, a fixed
# time for each. Printed: the rates (answers carrying values only), the
# share of resumed handshakes, the monitor process's CPU per answer in each
# mode (/proc/PID/task/*/stat, the TLS workers apart), and the kept HTTPS
# figures beside plain against the targets (answers a second >= 0.5 x
# plain, CPU per answer <= 1.5 x plain).
#
#   bench/web/https_status.sh [BUILD_DIR]
#
# Environment: HS_SECS (seconds of each transport, default 10), BENCH_TLS12=1
# (TLS 1.2 clients), LOAD_KEEP=1 keeps the instance directory. Pinned to two
# processors: taskset -c 0,1 bench/web/https_status.sh (the monitor, whose
# TLS workers follow its processors, and the clients alike).
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-${BUILD_DIR:-$root/build}}" && pwd)" || exit 2
. "$here/lib.sh"

client="$build/bench/web/bench_https"
[ -x "$client" ] || { echo "https_status: $client is missing (build the target bench_https)" >&2; exit 2; }
command -v openssl >/dev/null || { echo "https_status: openssl is not installed" >&2; exit 2; }
secs="${HS_SECS:-10}"

CLIENT_PID=""
stop_all() {
  if [ -n "$CLIENT_PID" ]; then
    kill "$CLIENT_PID" 2>/dev/null  # timeout passes it on to the client
    wait "$CLIENT_PID" 2>/dev/null
    CLIENT_PID=""
  fi
  load_stop
}
trap stop_all EXIT
trap 'exit 130' INT TERM

HS_PORT=""
HS_CA=""
# The certificate and the HTTPS settings, before the monitor starts.
load_before_start() { load_setup_https "$build/src/twRVREG/twrvreg"; }

# The session cookie of one port's answer as a "Cookie: name=value" line.
cookie_of() {
  curl -s -i -m 2 --http1.0 --cacert "$HS_CA" "$1/PerfStatus.htm" 2>/dev/null | tr -d '\r' |
    sed -n 's/^Set-Cookie: *\([^;]*\).*/Cookie: \1/p' | head -1
}

echo "machine: $(nproc) of $(nproc --all) processors for this run," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
load_start "$build" || exit 1
https_base="https://127.0.0.1:$HS_PORT"

# Pages carrying values on both ports (at most 15 s): the sampling thread's
# first cycle, and the HTTPS port open.
values="Custom Performance Monitoring"
ok=""
for _ in $(seq 75); do
  if curl -s -m 2 --http1.0 "$LOAD_BASE/PerfStatus.htm" 2>/dev/null | grep -q "$values" &&
     curl -s -m 2 --http1.0 --cacert "$HS_CA" "$https_base/PerfStatus.htm" 2>/dev/null |
       grep -q "$values"; then
    ok=1
    break
  fi
  sleep 0.2
done
if [ -z "$ok" ]; then
  echo "https_status: no status page with values on both ports within 15 s" \
    "(build twrvcounters for the checks); the monitor's log:" >&2
  grep -h -i 'https\|tls' "$LOAD_ROOT"/var/log/twrv/*.log "$LOAD_ROOT"/var/lib/twrv/*.log "$LOAD_ROOT/monitor.out" 2>/dev/null | tail -5 >&2
  exit 1
fi
plain_cookie="$(cookie_of "$LOAD_BASE")"
https_cookie="$(cookie_of "$https_base")"

echo "monitor pid $LOAD_PID, plain port $LOAD_PORT, HTTPS port $HS_PORT," \
  "TLS ${BENCH_TLS12:+1.2}${BENCH_TLS12:-1.3 (default)}, $secs s each"
t0=$(awk '{print $14 + $15}' "/proc/$LOAD_PID/stat")
BENCH_PLAIN_PORT="$LOAD_PORT" BENCH_HTTPS_PORT="$HS_PORT" BENCH_CA="$HS_CA" \
  BENCH_SERVER_PID="$LOAD_PID" BENCH_COOKIE="$plain_cookie" BENCH_HTTPS_COOKIE="$https_cookie" \
  BENCH_VALUES="$values" timeout $((secs * 12 + 60)) "$client" --benchmark_min_time="$secs" &
CLIENT_PID=$!
# In the background, so that a signal to this script stops the run at once.
wait "$CLIENT_PID"
rc=$?
CLIENT_PID=""
t1=$(awk '{print $14 + $15}' "/proc/$LOAD_PID/stat" 2>/dev/null || echo "$t0")
echo "monitor process CPU over all runs, trial runs included (/proc/$LOAD_PID/stat): $(( (t1 - t0) * 1000 / $(getconf CLK_TCK) )) ms," \
  "load average after $(cut -d' ' -f1-3 /proc/loadavg)"
load_running || { echo "https_status: the monitor ended during the run" >&2; exit 1; }
exit "$rc"
