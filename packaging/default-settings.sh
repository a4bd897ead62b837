#!/usr/bin/env bash
# Writes the settings store a system install starts with (/etc/twrv/registry.reg
# of the Debian package) into OUT, with the system's own locations:
#   packaging/default-settings.sh TWRVREG OUT
# The web server stays off until the administrator has set a password (the
# pages and the console port ask for a logon by default), and the two checks
# whose source many servers lack (a swap device, an auth log) start disabled;
# docs/guide/ says how to switch them on.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
reg="${1:?usage: default-settings.sh TWRVREG OUT}"
out="${2:?usage: default-settings.sh TWRVREG OUT}"
rm -f "$out"
export TWRV_REGISTRY="$out"
key='HKEY_LOCAL_MACHINE\Software\Korvel\Tarnwell Ravelin Performance Monitor\CurrentVersion'
set_value() { "$reg" --create set "$key" "$@" >/dev/null; }
set_value Home sz /var/lib/twrv
set_value DataDirectory sz /var/lib/twrv/data
set_value HTMLTargetDirectory sz /var/lib/twrv/html
set_value ImagesDirectory sz /usr/share/twrv/images
set_value LogFile sz twRVPerf.log
set_value LogLevel dword 3
set_value EnableWebReports dword 0
set_value EnableConsoleSupport dword 0
set_value MaxStoredMsgs dword 100
set_value DateFormat dword 1
set_value PerfInterval dword 30
check() {  # NAME ENABLED THRESHOLD
  local k="$key\\Performance\\$1"
  "$reg" --create set "$k" Enabled dword "$2" >/dev/null
  "$reg" --create set "$k" Threshold dword "$3" >/dev/null
  "$reg" --create set "$k" AlertLevel dword 1 >/dev/null
  "$reg" --create set "$k" ActionToTake dword 0 >/dev/null
  "$reg" --create set "$k" CountBeforeAction dword 2 >/dev/null
  "$reg" --create set "$k" NonNotificationPeriod dword 10 >/dev/null
}
check "High CPU usage" 1 90
check "Memory low" 1 104857600
check "% Paging File in use high" 0 80
check "System Registry size near or at maximum" 1 90
check "High no. Running processes" 1 2000
check "Suspicious no. Server Access attempts" 0 20
check "Suspicious no. Server Logon attempts" 1 10
check "High no. Internal Server Errors" 1 10
check "High Disk Queue Length" 1 10
"$reg" --create set "$key\\AlertLogging" EnablePerfLogging dword 1 >/dev/null
"$reg" --create set "$key\\AlertLogging" PerfDataFile sz /var/lib/twrv/PerformanceLog.csv >/dev/null
"$reg" --create set "$key\\AlertLogging" AutoDelTime dword 24 >/dev/null
# The counter name table of the built-in checks.
TWRV_ROOT="$(dirname "$out")" TWRVREG="$reg" "$here/../scripts/perflib-names.sh" "" \
  "$here/../share/perflib/009.txt"
