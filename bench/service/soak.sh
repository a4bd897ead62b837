#!/usr/bin/env bash
# A soak of the monitor with alerts flowing: a throw-away instance of
# bench/web/lib.sh sampling every 2 s, three custom counters that fail at
# every sample (no quiet period, so each raises an alert record and an
# e-mail each cycle), "MaxStoredMsgs" 200, e-mail to a local SMTP server
# (scripts/smtp-sink.sh on a free loopback port) and the status page read
# every 10 s. Every minute one line: minutes, resident memory, descriptors,
# threads, mails received. At the end the resident memory's slope after the
# warm-up (least squares over the minutes from SOAK_WARMUP on, in KiB an
# hour; target <= 512) and the range of descriptors and threads (target:
# flat).
#
#   bench/service/soak.sh [BUILD_DIR]
#
# Environment: SOAK_MINUTES (20), SOAK_WARMUP (minutes left out of the
# slope, 2), LOAD_KEEP=1 keeps the instance directory.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-${BUILD_DIR:-$root/build}}" && pwd)" || exit 2
. "$root/bench/web/lib.sh"

minutes="${SOAK_MINUTES:-20}"
warmup="${SOAK_WARMUP:-2}"
reg="$build/src/twRVREG/twrvreg"
SINK_PID=""
stop_all() {
  if [ -n "$SINK_PID" ]; then
    kill "$SINK_PID" 2>/dev/null
    wait "$SINK_PID" 2>/dev/null
    SINK_PID=""
  fi
  load_stop
}
trap stop_all EXIT
trap 'exit 130' INT TERM

SMTP_PORT=""
load_before_start() {
  SMTP_PORT="$(load_free_port)"
  while [ "$SMTP_PORT" = "$LOAD_PORT" ]; do SMTP_PORT="$(load_free_port)"; done
  SINK_PID="$("$root/scripts/smtp-sink.sh" "$SMTP_PORT" "$LOAD_ROOT/mbox")" || return 1
  local c="$LOAD_KEY\\Contacts"
  "$reg" --create set "$LOAD_KEY" PerfInterval dword 2 >/dev/null &&
  "$reg" --create set "$LOAD_KEY" MaxStoredMsgs dword 200 >/dev/null &&
  "$reg" --create set "$c" "E-Mail Server" sz 127.0.0.1 >/dev/null &&
  "$reg" --create set "$c" "E-Mail Server Port" dword "$SMTP_PORT" >/dev/null &&
  "$reg" --create set "$c" Sender sz twrv@localhost >/dev/null &&
  "$reg" --create set "$c" EMail1 sz root@localhost >/dev/null &&
  "$reg" --create set "$c" EMailLevel1 dword 1023 >/dev/null || return 1
  local i k
  for i in 1 2 3; do
    k="$LOAD_KEY\\CustomPerformance\\Counter$i"
    "$reg" --create set "$k" Enabled dword 1 >/dev/null &&
    "$reg" --create set "$k" Name sz "Soak check $i" >/dev/null &&
    "$reg" --create set "$k" DisplayName sz "Soak check $i" >/dev/null &&
    "$reg" --create set "$k" ObjectName sz Objects >/dev/null &&
    "$reg" --create set "$k" CounterName sz Processes >/dev/null &&
    "$reg" --create set "$k" Threshold dword 0 >/dev/null &&
    "$reg" --create set "$k" ResultComparison dword 2 >/dev/null &&
    "$reg" --create set "$k" AlertLevel dword 1 >/dev/null &&
    "$reg" --create set "$k" CountBeforeAction dword 0 >/dev/null &&
    "$reg" --create set "$k" NonNotificationPeriod dword 0 >/dev/null || return 1
  done
}

threads() { ls "/proc/$LOAD_PID/task" 2>/dev/null | wc -l; }
# The sink keeps a maildir: one file a mail.
mails() { ls "$LOAD_ROOT/mbox/new" "$LOAD_ROOT/mbox/cur" 2>/dev/null | grep -vc ':$'; }

echo "machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg);" \
  "soak of $minutes minutes"
load_start "$build" || exit 1
: > "$LOAD_ROOT/soak.txt"
start=$SECONDS
for ((m = 1; m <= minutes; m++)); do
  while [ $((SECONDS - start)) -lt $((m * 60)) ]; do
    load_running || { echo "soak: the monitor ended at minute $m" >&2; exit 1; }
    load_status_line "$LOAD_BASE/PerfStatus.htm" >/dev/null
    sleep 10
  done
  line="$m $(load_rss_kb) $(load_fds) $(threads) $(mails)"
  echo "$line" >> "$LOAD_ROOT/soak.txt"
  set -- $line
  printf 'minute %3d: RSS %6d KiB, descriptors %3d, threads %2d, mails %d\n' "$@"
done
awk -v w="$warmup" '
  $1 > w { n++; sx += $1; sy += $2; sxy += $1 * $2; sxx += $1 * $1 }
  { if (fmin == "" || $3 < fmin) fmin = $3; if ($3 > fmax) fmax = $3
    if (tmin == "" || $4 < tmin) tmin = $4; if ($4 > tmax) tmax = $4 }
  END {
    if (n < 2) { print "soak: too short for a slope"; exit }
    slope = (n * sxy - sx * sy) / (n * sxx - sx * sx)
    printf "RSS slope after minute %d: %.1f KiB an hour (target <= 512)\n", w, slope * 60
    printf "descriptors %d..%d, threads %d..%d\n", fmin, fmax, tmin, tmax
  }' "$LOAD_ROOT/soak.txt"
