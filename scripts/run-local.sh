#!/usr/bin/env bash
# Builds the monitor and runs it in trace mode on a local instance inside the
# checkout (./local), created with working defaults on first use.
# CTRL-C stops it. Extra arguments go to the monitor (default /TRACE; try
# /TRACEFULL for every log line).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
build="${BUILD_DIR:-$root/build}"

# Only the programs this run uses, quietly; scripts/test.sh builds the rest.
buildlog="$build/run-local-build.log"
mkdir -p "$build"
echo "Building twRVPerf, twrvreg, twrvcounters and twrvconsole (log: $buildlog) ..."
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" &&
       cmake --build "$build" -j"$(nproc)" --target twRVPerf twrvreg twrvcounters twrvconsole; } \
     >"$buildlog" 2>&1; then
  tail -30 "$buildlog" >&2
  echo "run-local: the build failed (whole log: $buildlog)" >&2
  exit 1
fi

export TWRV_ROOT="${TWRV_ROOT:-$root/local}"
export TWRV_SCM_BACKEND="${TWRV_SCM_BACKEND:-builtin}"
"$root/scripts/init-instance.sh" "$build"
"$root/scripts/email-defaults.sh" "$build" >/dev/null
# Alerts are also kept in an SQLite database of the instance, through ODBC;
# the monitor finds the instance's etc/twrv/odbc.ini by itself.
"$root/scripts/alert-db-setup.sh" "$build" >/dev/null

accepts() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# One monitor per instance: a second run would only be refused by the
# monitor, after warnings about the port the first one holds.
lock="$TWRV_ROOT/var/lib/twrv/twRVPerf.lock"
if [ -f "$lock" ] && ! flock -n "$lock" true; then
  echo "run-local: a monitor already runs on $TWRV_ROOT (process $(tr -d '\n' <"$lock"));" \
       "stop it (CTRL-C in its terminal) or set TWRV_ROOT to another instance" >&2
  exit 1
fi

# Alert e-mails go to 127.0.0.1:2525 unless the settings name another server;
# a small local server keeps them in a mailbox file of the instance. The
# monitor starts only once it accepts, or its start-up mails would be lost.
mbox="$TWRV_ROOT/var/mail/twrv.mbox"
mkdir -p "$(dirname "$mbox")"
smtp_pid=""
cleanup() { [ -n "$smtp_pid" ] && kill "$smtp_pid" 2>/dev/null; true; }
trap cleanup EXIT
if ! accepts 2525; then
  smtp_pid="$("$root/scripts/smtp-sink.sh" 2525 "$mbox" "$TWRV_ROOT/var/log/twrv/smtp-sink.log")" || {
    echo "run-local: the local mail server did not start" >&2
    exit 1
  }
fi

# The port the web server will use is the one of twRVWebServer.ini.
ini="$TWRV_ROOT/var/lib/twrv/twRVWebServer.ini"
port="$(sed -n '/^\[RavelinPerformance\]/,/^\[/s/^Port=\([0-9]*\).*/\1/p' "$ini" | head -1)"
port="${port:-80}"

echo "Instance: $TWRV_ROOT"
echo "  log:      $TWRV_ROOT/var/log/twrv/twRVPerf.log"
echo "  samples:  $TWRV_ROOT/var/lib/twrv/PerformanceLog.csv"
echo "  alerts:   $TWRV_ROOT/var/lib/twrv/data (e-mails in the maildir $mbox,"
echo "            rows in $TWRV_ROOT/var/lib/twrv/alerts.db: sqlite3 FILE 'select * from Tarnwell_Alerts')"
echo "  pages:    http://127.0.0.1:$port/RVHome.htm (port: Port= in $ini)"
if accepts "$port"; then
  echo "  WARNING:  another program already listens on port $port; the monitor's web server" \
       "will not start. Change Port= in $ini."
fi
echo "  settings: TWRV_ROOT=$TWRV_ROOT $build/src/twRVREG/twrvreg query 'HKLM\\Software\\Korvel\\Tarnwell Ravelin Performance Monitor\\CurrentVersion'"
[ $# -gt 0 ] || set -- /TRACE
exec_status=0
"$build/src/service/twRVPerf" "$@" || exec_status=$?
exit "$exec_status"
