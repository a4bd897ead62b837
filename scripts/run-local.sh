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
"$root/scripts/email-defaults.sh" "$build" >/dev/null
# Alerts are also kept in an SQLite database of the instance, through ODBC.
export ODBCINI="${ODBCINI:-$TWRV_ROOT/etc/twrv/odbc.ini}"
"$root/scripts/alert-db-setup.sh" "$build" >/dev/null

# Alert e-mails go to 127.0.0.1:2525 unless the settings name another server;
# a small local server keeps them in a mailbox file of the instance.
mbox="$TWRV_ROOT/var/mail/twrv.mbox"
mkdir -p "$(dirname "$mbox")"
smtp_pid=""
if ! (exec 3<>/dev/tcp/127.0.0.1/2525) 2>/dev/null; then
  /usr/bin/python3 -m aiosmtpd -n -l 127.0.0.1:2525 -c aiosmtpd.handlers.Mailbox "$mbox" \
    </dev/null >/dev/null 2>&1 &
  smtp_pid=$!
fi
cleanup() { [ -n "$smtp_pid" ] && kill "$smtp_pid" 2>/dev/null; true; }
trap cleanup EXIT

echo "Instance: $TWRV_ROOT"
echo "  log:      $TWRV_ROOT/var/log/twrv/twRVPerf.log"
echo "  samples:  $TWRV_ROOT/var/lib/twrv/PerformanceLog.csv"
echo "  alerts:   $TWRV_ROOT/var/lib/twrv/data (e-mails in $mbox,"
echo "            rows in $TWRV_ROOT/var/lib/twrv/alerts.db: sqlite3 FILE 'select * from Tarnwell_Alerts')"
echo "  pages:    http://127.0.0.1:8080/RVHome.htm"
"$build/src/service/twRVPerf" /TRACE
