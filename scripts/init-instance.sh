#!/usr/bin/env bash
# Creates an instance under $TWRV_ROOT with working defaults, unless its
# settings store already exists: the directories, the settings the monitor
# needs to start, the scrambling key and the monitor list file.
#   TWRV_ROOT=/path scripts/init-instance.sh [BUILD_DIR]
# The counters are probed with $TWRVCOUNTERS (default BUILD_DIR's twrvcounters).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${BUILD_DIR:-$root/build}}"
: "${TWRV_ROOT:?TWRV_ROOT must name the instance root}"
reg="$build/src/twRVREG/twrvreg"
store="$TWRV_ROOT/etc/twrv/registry.reg"

home="$TWRV_ROOT/var/lib/twrv"
mkdir -p "$home/data" "$home/html" "$home/help" "$TWRV_ROOT/usr/share/twrv/images" "$TWRV_ROOT/var/log/twrv"
# The configuration utility's help page.
cp "$root/share/help/"*.htm "$home/help/"
[ -f "$TWRV_ROOT/usr/share/twrv/images/RavelinMonitor.jpg" ] || python3 "$root/scripts/make-images.py" "$TWRV_ROOT/usr/share/twrv/images"

if [ ! -f "$TWRV_ROOT/etc/twrv/scramble.key" ]; then
  "$reg" keygen
fi

if [ -f "$store" ]; then
  exit 0
fi
echo "init-instance: creating the settings of a new instance in $TWRV_ROOT"
key='HKEY_LOCAL_MACHINE\Software\Korvel\Tarnwell Ravelin Performance Monitor\CurrentVersion'
# The first change makes the store (twrvreg makes one only when asked).
"$reg" --create set "$key" Home sz "$home" >/dev/null
set_value() { "$reg" set "$key" "$1" "$2" "$3" >/dev/null; }
set_value DataDirectory sz "$home/data"
set_value HTMLTargetDirectory sz "$home/html"
set_value ImagesDirectory sz "$TWRV_ROOT/usr/share/twrv/images"
set_value LogFile sz "twRVPerf.log"
set_value LogLevel dword 3
set_value EnableWebReports dword 1
set_value EnableConsoleSupport dword 1
set_value MaxStoredMsgs dword 100
set_value DateFormat dword 1
# The pages need no logon here, and only this machine may see them.
set_value WebSessionLogon dword 3
"$reg" --create set "$key\\WebAccess" Address1 sz 127.0.0.1 >/dev/null

# Sampling every 30 seconds, the built-in checks at sensible thresholds, and
# the CSV performance log. A check is enabled only when this machine can
# read its counter: no swap device, no auth log or no access to the login
# records (not root) would otherwise raise an error alert at every start.
set_value PerfInterval dword 30
counters="${TWRVCOUNTERS:-$build/src/twRVGen/twrvcounters}"
check() {  # NAME THRESHOLD COUNTER_PATH
  local k="$key\\Performance\\$1" enabled=1 why
  if ! why="$("$counters" --interval 50 get "$3" 2>&1)"; then
    enabled=0
    why="$(printf '%s' "$why" | sed -n 's/.*n\/a (\(.*\))$/\1/p' | head -1)"
    echo "init-instance: \"$1\" left disabled: $3 cannot be read here (${why:-unavailable})"
  fi
  "$reg" --create set "$k" Enabled dword "$enabled" >/dev/null
  "$reg" --create set "$k" Threshold dword "$2" >/dev/null
  "$reg" --create set "$k" AlertLevel dword 1 >/dev/null
  "$reg" --create set "$k" ActionToTake dword 0 >/dev/null
  "$reg" --create set "$k" CountBeforeAction dword 2 >/dev/null
  "$reg" --create set "$k" NonNotificationPeriod dword 10 >/dev/null
}
check "High CPU usage" 90 '\Processor(_Total)\% Processor Time'
check "Memory low" 104857600 '\Memory\Available Bytes'
check "% Paging File in use high" 80 '\Paging File(_Total)\% Usage'
check "System Registry size near or at maximum" 90 '\System\% Registry Quota In Use'
check "High no. Running processes" 2000 '\Objects\Processes'
check "Suspicious no. Server Access attempts" 20 '\Server\Errors Access Permissions'
check "Suspicious no. Server Logon attempts" 10 '\Server\Errors Logon'
check "High no. Internal Server Errors" 10 '\Server\Errors System'
check "High Disk Queue Length" 10 '\PhysicalDisk(_Total)\Current Disk Queue Length'
"$reg" --create set "$key\\AlertLogging" EnablePerfLogging dword 1 >/dev/null
"$reg" --create set "$key\\AlertLogging" PerfDataFile sz "$home/PerformanceLog.csv" >/dev/null
"$reg" --create set "$key\\AlertLogging" AutoDelTime dword 24 >/dev/null

ini="$home/twRVWebServer.ini"
if [ ! -f "$ini" ]; then
  cat > "$ini" <<'INI'
[Installed]
RavelinPerformance=1

[RavelinPerformance]
Port=8080
Icon=
RavelinMonitorName=Tarnwell/Ravelin Performance Monitor
ReportName1=Current Status
URLName1=PerfStatus.htm
Description1=every performance check with its value, threshold and status
ReportName2=Recent Errors/Alerts
URLName2=PerfErrors.htm
Description2=the alerts most recently raised on this server
ReportName3=Performance Log
URLName3=PerfPerfLog.htm
Description3=the most recent samples of the performance log
ReportName4=Verify Configuration
URLName4=RVConfigCheck.htm
Description4=configuration status and a test alert
INI
fi

# The counter name table the built-in checks translate their names with.
"$root/scripts/perflib-names.sh" "$build"
