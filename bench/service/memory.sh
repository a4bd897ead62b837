#!/usr/bin/env bash
# Resident memory of the monitor by the number of custom counters, and after
# an HTTPS load. For each count (default 0, 500 and 2000) a throw-away
# instance of bench/web/lib.sh gets that many custom counters (counters of
# the Process object under names no process has, so each reads 0 and none
# raises an alert), the monitor starts, and its VmRSS is read as an
# administrator's ps shows the idle monitor: MEM_SETTLE_SECS (32) after the
# status page first carries values (asked every 0.2 s until then, their
# number printed; no request after it). By then the service's release of freed memory (at the end of
# its start, then every 30 s) has run at least once after the last page
# request, and the sampling cycles (every MEM_INTERVAL s) go on around it.
# Printed: the RSS at
# each count, the cost per custom counter against the run with none (the
# anchor of the same run) and the target (<= 3 KB a counter, <= 4 MB idle with
# none). Then, with no custom counters, HTTPS on a second loopback port and
# wrk with 200 connections for 30 s against the status page over HTTPS;
# the RSS at the end of the load and one minute after it (target <= 8 MB).
#
#   bench/service/memory.sh [BUILD_DIR]
#
# Environment: MEM_COUNTS ("0 500 2000"), MEM_LOAD_SECS (30),
# MEM_LOAD_CONNS (200), MEM_AFTER_SECS (60), MEM_INTERVAL (sampling interval
# in seconds, 2, so the cycles that settle the memory come quickly),
# MEM_NO_LOAD=1 skips the HTTPS part.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-${BUILD_DIR:-$root/build}}" && pwd)" || exit 2
. "$root/bench/web/lib.sh"

counts="${MEM_COUNTS:-0 500 2000}"
interval="${MEM_INTERVAL:-2}"
reg="$build/src/twRVREG/twrvreg"
trap load_stop EXIT
trap 'exit 130' INT TERM

MEM_CUSTOM=0
# N custom counters as one .reg import (one store write, not 15 per counter).
write_custom_counters() {
  local n="$1" file="$LOAD_ROOT/custom.reg"
  local counters=("Process Count" "Thread Count" "Working Set" "Virtual Bytes"
                  "Private Bytes" "Handle Count" "% Processor Time")
  {
    echo "REGEDIT4"
    echo
    for ((i = 1; i <= n; i++)); do
      local c="${counters[$(( i % ${#counters[@]} ))]}"
      printf '[%s\\CustomPerformance\\Counter%d]\n' "$LOAD_KEY" "$i"
      printf '"Enabled"=dword:00000001\n"Name"="Bench counter %d"\n' "$i"
      printf '"DisplayName"="Bench counter %d (%s)"\n"ObjectName"="Process"\n' "$i" "$c"
      printf '"InstanceName"="bench-absent-%d"\n"CounterName"="%s"\n' "$i" "$c"
      printf '"DisplaySuffix"=""\n"Threshold"=dword:7fffffff\n"ResultComparison"=dword:00000002\n'
      printf '"AlertLevel"=dword:00000001\n"CountBeforeAction"=dword:00000000\n\n'
    done
  } > "$file"
  "$reg" import "$file" >/dev/null
}

load_before_start() {
  "$reg" set "$LOAD_KEY" PerfInterval dword "$interval" >/dev/null || return 1
  if [ "$MEM_CUSTOM" -gt 0 ]; then write_custom_counters "$MEM_CUSTOM" || return 1; fi
  if [ -n "${MEM_WITH_HTTPS:-}" ]; then load_setup_https "$reg" || return 1; fi
  return 0
}

# Waits for the status page with values, then for the idle state: two more
# cycles and one interval of the service's release of freed memory (30 s)
# after that last page request, which is what an idle monitor shows from
# then on.
settle() {
  local i page
  for i in $(seq 300); do
    # Read whole before looking: grep -q would leave curl writing into a
    # closed pipe on a large page, and pipefail would make a match a miss.
    page="$(curl -s -m 2 --http1.0 "$LOAD_BASE/PerfStatus.htm" 2>/dev/null)"
    [[ "$page" == *"Custom Performance Monitoring"* ]] && break
    sleep 0.2
  done
  PAGE_ASKED=$i
  local wait=$((interval * 2 + 1))
  [ "$wait" -ge "${MEM_SETTLE_SECS:-32}" ] || wait="${MEM_SETTLE_SECS:-32}"
  sleep "$wait"
}

# The monitor's threads now.
threads_now() { awk '/^Threads:/ {print $2}' "/proc/$LOAD_PID/status" 2>/dev/null; }
# The monitor's proportional set: shared pages (library code other processes
# map too) counted in part.
pss_kb() { awk '/^Pss:/ {print $2}' "/proc/$LOAD_PID/smaps_rollup" 2>/dev/null; }
# The anonymous part of the monitor's resident memory.
anon_kb() { awk '/^Anonymous:/ {print $2}' "/proc/$LOAD_PID/smaps_rollup" 2>/dev/null; }

echo "machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg);" \
  "sampling every $interval s"
declare -A rss
for n in $counts; do
  MEM_CUSTOM=$n
  load_start "$build" || exit 1
  settle
  rss[$n]=$(load_rss_kb)
  store=$(stat -c %s "$LOAD_ROOT/etc/twrv/registry.reg")
  printf 'custom counters %5d: RSS %6d KiB (settings store %d KiB; %d page requests until values)\n' \
    "$n" "${rss[$n]}" $((store / 1024)) "$PAGE_ASKED"
  load_stop
done
base="${rss[0]:-}"
if [ -n "$base" ]; then
  for n in $counts; do
    [ "$n" -gt 0 ] || continue
    awk -v n="$n" -v r="${rss[$n]}" -v b="$base" 'BEGIN {
      printf "per custom counter at %d: %.2f KiB (RSS %d - %d with none; target <= 3 KiB)\n",
             n, (r - b) / n, r, b }'
  done
  echo "idle RSS with no custom counters: $base KiB (target <= 4096 KiB)"
fi
[ -n "${MEM_NO_LOAD:-}" ] && exit 0

command -v openssl >/dev/null || { echo "memory: openssl is missing, no HTTPS load" >&2; exit 2; }
MEM_CUSTOM=0
MEM_WITH_HTTPS=1
load_start "$build" || exit 1
settle
before=$(load_rss_kb)
before_anon=$(anon_kb)
before_pss=$(pss_kb)
before_threads=$(threads_now)
secs="${MEM_LOAD_SECS:-30}"
conns="${MEM_LOAD_CONNS:-200}"
load_wrk "$conns" "$secs" "https://127.0.0.1:$HS_PORT/PerfStatus.htm" "$LOAD_ROOT/wrk.txt"
during=$(load_rss_kb)
during_threads=$(threads_now)
echo "HTTPS load: $(wrk_requests "$LOAD_ROOT/wrk.txt") answers in $secs s with $conns" \
  "connections ($(wrk_rps "$LOAD_ROOT/wrk.txt")/s, non-2xx $(wrk_non2xx "$LOAD_ROOT/wrk.txt"))"
sleep "${MEM_AFTER_SECS:-60}"
after=$(load_rss_kb)
after_threads=$(threads_now)
echo "RSS before the load $before KiB, at its end $during KiB," \
  "${MEM_AFTER_SECS:-60} s after it $after KiB (target <= 8192 KiB)"
echo "of it anonymous (the heaps; the rest is mapped code and data of the" \
  "program and its libraries, libcrypto's among them): before $before_anon KiB," \
  "after $(anon_kb) KiB"
echo "proportional (Pss, shared library pages counted in part): before $before_pss KiB," \
  "after $(pss_kb) KiB"
echo "threads: before the load $before_threads, at its end $during_threads," \
  "after it $after_threads (the web pools grow with the load and shrink back)"
load_running || { echo "memory: the monitor ended during the run" >&2; exit 1; }
