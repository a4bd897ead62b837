#!/usr/bin/env bash
# Mail outage soak: does any alert lose its e-mail without a word?
#
# A throw-away monitor (trace mode, loopback only) with three checks that
# fail at every sample (every 2 s), "MaxStoredMsgs" 200 and the delayed
# e-mail scan every minute, mails to a local aiosmtpd behind a small relay
# on a fixed port. During the run the relay goes away four times for 60 s
# (connections refused: the mail server is down). At the end the checks
# pass, the queue drains, one more scan runs, and the script compares the
# alerts raised (the metrics page) with the distinct alert mails stored.
#
#   bench/alerts/mail_outage_soak.sh BUILD_DIR     (SOAK_MINUTES=24, SOAK_OUTAGES=4)
#
# Prints the counts and ends 0 when no alert lost its mail, or when every
# lost one is named by the level-1 line and counted on the metrics page.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../web/lib.sh"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
minutes="${SOAK_MINUTES:-24}"
outages="${SOAK_OUTAGES:-4}"
reg="$build/src/twRVREG/twrvreg"
sink_dir=""; sink_pid=""; relay_pid=""

relay_port="$(load_free_port)"
cleanup() {
  # The monitor first (load_stop waits for it), then the mail side, each
  # waited for by its own id.
  load_stop
  if [ -n "$relay_pid" ]; then kill "$relay_pid" 2>/dev/null; wait "$relay_pid" 2>/dev/null; fi
  if [ -n "$sink_pid" ]; then kill "$sink_pid" 2>/dev/null; wait "$sink_pid" 2>/dev/null; fi
  if [ -n "$sink_dir" ]; then
    if [ -n "${LOAD_KEEP:-}" ]; then echo "soak: mails kept in $sink_dir"; else rm -rf "$sink_dir"; fi
  fi
}
trap cleanup EXIT

sink_dir="$(mktemp -d /tmp/twrv_soak_mail_XXXXXX)"
coproc SINK { exec /usr/bin/python3 "$LOAD_SRC/tests/net/smtp_sink.py" "$sink_dir"; }
sink_pid=$SINK_PID
read -r -t 30 word sink_port <&"${SINK[0]}" || { echo "soak: aiosmtpd did not start" >&2; exit 1; }
[ "$word" = PORT ] || { echo "soak: aiosmtpd said $word" >&2; exit 1; }

# The mail server as the monitor sees it: up while the relay runs.
relay_start() {
  python3 - "$relay_port" "$sink_port" <<'PY' &
import asyncio, socket, sys
listen, target = int(sys.argv[1]), int(sys.argv[2])
async def pipe(r, w):
    try:
        while data := await r.read(65536):
            w.write(data)
            await w.drain()
    finally:
        w.close()
async def serve(r, w):
    try:
        tr, tw = await asyncio.open_connection("127.0.0.1", target)
    except OSError:
        w.close()
        return
    await asyncio.gather(pipe(r, tw), pipe(tr, w), return_exceptions=True)
async def main():
    s = await asyncio.start_server(serve, "127.0.0.1", listen, reuse_address=True)
    async with s:
        await s.serve_forever()
asyncio.run(main())
PY
  relay_pid=$!
  for _ in $(seq 50); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $relay_port), 1).close()" \
      2>/dev/null && return 0
    sleep 0.1
  done
  echo "soak: the relay did not start" >&2
  return 1
}
relay_stop() { kill "$relay_pid" 2>/dev/null; wait "$relay_pid" 2>/dev/null; relay_pid=""; }

check_key() {
  if [ "$1" = 0 ]; then echo "$LOAD_KEY\\Performance\\High no. Running processes"
  else echo "$LOAD_KEY\\CustomPerformance\\Counter$1"; fi
}
set_thresholds() {
  for i in 0 1 2; do "$reg" set "$(check_key $i)" Threshold dword "$1" >/dev/null; done
}
load_before_start() {
  "$reg" set "$LOAD_KEY" MaxStoredMsgs dword 200 >/dev/null
  "$reg" set "$LOAD_KEY" PerfInterval dword 2 >/dev/null
  for i in 0 1 2; do
    local k; k="$(check_key $i)"
    "$reg" set "$k" Enabled dword 1 >/dev/null
    "$reg" set "$k" Threshold dword 1 >/dev/null
    "$reg" set "$k" ResultComparison dword 2 >/dev/null
    "$reg" set "$k" AlertLevel dword 1 >/dev/null
    "$reg" set "$k" ActionToTake dword 0 >/dev/null
    "$reg" set "$k" CountBeforeAction dword 0 >/dev/null
    "$reg" set "$k" NonNotificationPeriod dword 0 >/dev/null
    if [ "$i" != 0 ]; then
      "$reg" set "$k" Name sz "Processes $i" >/dev/null
      "$reg" set "$k" DisplayName sz "Processes $i" >/dev/null
      "$reg" set "$k" ObjectName sz Objects >/dev/null
      "$reg" set "$k" CounterName sz Processes >/dev/null
    fi
  done
  local c="$LOAD_KEY\\Contacts"
  "$reg" set "$c" "E-Mail Server" sz 127.0.0.1 >/dev/null
  "$reg" set "$c" "E-Mail Server Port" dword "$relay_port" >/dev/null
  "$reg" set "$c" Sender sz twrv@localhost >/dev/null
  "$reg" set "$c" EMail1 sz admin@soak.test >/dev/null
  "$reg" set "$c" EMailLevel1 dword 1 >/dev/null
  "$reg" set "$c" DelayedSMTPCheckInterval dword 1 >/dev/null
  "$reg" set "$c" MessageText sz 'ALERT <$$TITLE>|<$$TIMELOGGED>' >/dev/null
}

relay_start || exit 1
load_start "$build" || exit 1
echo "soak: $minutes minutes, $outages outages of 60 s, monitor pid $LOAD_PID"
start=$SECONDS
total=$((minutes * 60))
gap=$(( (total - outages * 60) / (outages + 1) ))
for _ in $(seq "$outages"); do
  sleep "$gap"
  relay_stop
  echo "soak: $(( (SECONDS - start) / 60 )) min: mail server down"
  sleep 60
  relay_start || exit 1
  echo "soak: $(( (SECONDS - start) / 60 )) min: mail server up"
done
sleep $(( total - (SECONDS - start) > 0 ? total - (SECONDS - start) : 0 ))

# The alerts stop; the queue drains and one more scan runs.
set_thresholds 1000000000
sleep 150
metrics="$(curl -s -m 10 "$LOAD_BASE/metrics")"
raised="$(awk '/^twrv_alerts_raised_total\{error_type="performance"\}/ {print $2}' <<<"$metrics")"
lost_metric="$(awk '/^twrv_alert_emails_lost_total/ {print $2}' <<<"$metrics")"
unsent="$(awk '/^twrv_unsent_alerts/ {print $2}' <<<"$metrics")"
lost_lines="$(find "$LOAD_ROOT" -name '*.log' -exec cat {} + 2>/dev/null |
  grep -c 'was never sent: its record')"
# The alert line of each mail: its check and the time of its record.
mails="$(cat "$sink_dir"/*.eml 2>/dev/null | tr -d '\r' | grep -o 'ALERT .*' | sort)"
distinct="$(uniq <<<"$mails" | grep -c . || true)"
copies="$(grep -c . <<<"$mails" || true)"
fds="$(load_fds)"; rss="$(load_rss_kb)"
threads="$(awk '/^Threads:/ {print $2}' "/proc/$LOAD_PID/status" 2>/dev/null)"
echo "soak: alerts raised ${raised:-?}, distinct alerts mailed $distinct, mails $copies," \
     "still queued ${unsent:-?}"
echo "soak: lost e-mails named in the log $lost_lines, counted on /metrics ${lost_metric:-?}"
echo "soak: descriptors $fds, threads ${threads:-?}, resident ${rss:-?} KB"
missing=$(( ${raised:-0} - distinct ))
if [ "$missing" -le 0 ]; then
  echo "soak: nothing lost"
  exit 0
fi
if [ "$missing" -le "${lost_metric:-0}" ] && [ "$missing" -le "$lost_lines" ]; then
  echo "soak: $missing lost, each named and counted"
  exit 0
fi
echo "soak: $missing alerts never mailed without a word" >&2
exit 1
