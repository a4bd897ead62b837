#!/usr/bin/env bash
# The cost of a status page request in system calls and heap allocations:
# the monitor of BUILD_DIR on a throw-away instance, 10 connections asking
# for the status page (wrk) while perf counts the process's system calls
# (tracepoints, all threads) and a preloaded counter its allocations;
# everything is printed per answer.
#
#   bench/web/handover.sh [BUILD_DIR]
#
# Needs wrk, perf and a C compiler (for bench/web/malloc_count.c); without
# perf the calls are not counted, without cc the allocations. HANDOVER_SECS
# sets the length of the run (default 5).
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-${BUILD_DIR:-$root/build}}" && pwd)" || exit 2
. "$here/lib.sh"
command -v wrk >/dev/null || { echo "handover: wrk is not installed" >&2; exit 2; }
secs="${HANDOVER_SECS:-5}"

work="$(mktemp -d /tmp/twrv_handover_XXXXXX)"
cleanup() { load_stop; rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

counter=""
if command -v cc >/dev/null &&
   cc -O2 -shared -fPIC -o "$work/malloc_count.so" "$here/malloc_count.c" -ldl -lpthread; then
  counter="$work/malloc_count.so"
  export MALLOC_COUNT_FILE="$work/mallocs"
fi
if [ -n "$counter" ]; then
  LD_PRELOAD="$counter" load_start "$build" || exit 1
else
  load_start "$build" || exit 1
fi
unset MALLOC_COUNT_FILE

# Pages carrying values only (the sampling thread's first cycle).
for _ in $(seq 75); do
  curl -s -m 2 --http1.0 "$LOAD_BASE/PerfStatus.htm" 2>/dev/null |
    grep -q "Custom Performance Monitoring" && break
  sleep 0.2
done
cookie="$(load_session_cookie)"  # one session, as bench/web/compare.sh asks
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"

calls="futex write read epoll_wait epoll_ctl accept4 recvfrom sendmsg sendto shutdown close openat"
events=""
for c in $calls; do events="$events${events:+,}syscalls:sys_enter_$c"; done
perf_out="$work/perf.txt"
perf_pid=""
if command -v perf >/dev/null; then
  perf stat -x, -e "$events" -p "$LOAD_PID" -o "$perf_out" &
  perf_pid=$!
  sleep 0.5
fi
m0=$(cat "$work/mallocs" 2>/dev/null || echo 0)
timeout $((secs + 30)) wrk -t4 -c10 -d"${secs}s" --timeout 5s -H 'Connection: close' \
  ${cookie:+-H "$cookie"} "$LOAD_BASE/PerfStatus.htm" > "$work/wrk.txt" 2>&1
sleep 0.3
m1=$(cat "$work/mallocs" 2>/dev/null || echo 0)
if [ -n "$perf_pid" ]; then
  kill -INT "$perf_pid" 2>/dev/null
  wait "$perf_pid" 2>/dev/null
fi
n=$(wrk_requests "$work/wrk.txt")
[ -n "$n" ] && [ "$n" -gt 0 ] || { echo "handover: no answers" >&2; cat "$work/wrk.txt" >&2; exit 1; }
echo "status pages answered: $n in ${secs} s ($(wrk_rps "$work/wrk.txt") a second)"
if [ -s "$perf_out" ]; then
  echo "system calls per answer (every thread):"
  awk -F, -v n="$n" '$3 ~ /sys_enter_/ { sub(/.*sys_enter_/, "", $3);
    printf "  %-12s %8.2f\n", $3, $1 / n }' "$perf_out"
fi
if [ -n "$counter" ]; then
  awk -v a="$m0" -v b="$m1" -v n="$n" \
    'BEGIN { printf "heap allocations per answer: %.1f\n", (b - a) / n }'
fi
