#!/usr/bin/env bash
# Creates an instance under $TWRV_ROOT with working defaults, unless its
# settings store already exists: the directories, the settings the monitor
# needs to start, the scrambling key and the monitor list file.
#   TWRV_ROOT=/path scripts/init-instance.sh [BUILD_DIR]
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
set_value() { "$reg" set "$key" "$1" "$2" "$3"; }
set_value Home sz "$home"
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
"$reg" set "$key\\WebAccess" Address1 sz 127.0.0.1

# Sampling every 30 seconds, the built-in checks at sensible thresholds, and
# the CSV performance log.
set_value PerfInterval dword 30
check() {  # NAME THRESHOLD
  local k="$key\\Performance\\$1"
  "$reg" set "$k" Enabled dword 1
  "$reg" set "$k" Threshold dword "$2"
  "$reg" set "$k" AlertLevel dword 1
  "$reg" set "$k" ActionToTake dword 0
  "$reg" set "$k" CountBeforeAction dword 2
  "$reg" set "$k" NonNotificationPeriod dword 10
}
check "High CPU usage" 90
check "Memory low" 104857600
check "% Paging File in use high" 80
check "System Registry size near or at maximum" 90
check "High no. Running processes" 2000
check "Suspicious no. Server Access attempts" 20
check "Suspicious no. Server Logon attempts" 10
check "High no. Internal Server Errors" 10
check "High Disk Queue Length" 10
"$reg" set "$key\\AlertLogging" EnablePerfLogging dword 1
"$reg" set "$key\\AlertLogging" PerfDataFile sz "$home/PerformanceLog.csv"
"$reg" set "$key\\AlertLogging" AutoDelTime dword 24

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
