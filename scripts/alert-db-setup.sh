#!/usr/bin/env bash
# Gives an instance an alert database for local use, without touching
# anything that is already there:
#   - the SQLite file $TWRV_ROOT/var/lib/twrv/alerts.db holding the table
#     Tarnwell_Alerts of the default statement (the monitor never creates it);
#   - the ODBC data source "TwrvAlerts" (driver "SQLite3") naming that file,
#     in WAL mode with normal syncing;
#   - "EnableDBLogging" 1 and "Database" TwrvAlerts in the AlertLogging key,
#     each only when missing ("SQL" stays unset: the default statement).
#   TWRV_ROOT=/path scripts/alert-db-setup.sh [BUILD_DIR]
#
# Where the data source is written:
#   - TWRV_ROOT=/ (a system install): a system data source, /etc/odbc.ini
#     (or $ODBCSYSINI/odbc.ini), where a service's data source belongs;
#   - any other root (the README's local instance, tests): a user data
#     source in $ODBCINI, by default $TWRV_ROOT/etc/twrv/odbc.ini, so the
#     instance keeps to its own folder. The monitor must then run with
#     ODBCINI set to that file (scripts/run-local.sh exports it).
# The driver comes from the machine's odbcinst.ini (Debian's libsqliteodbc
# registers "SQLite3" there). See docs/alert-log.md.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${BUILD_DIR:-$root/build}}"
: "${TWRV_ROOT:?TWRV_ROOT must name the instance root}"
reg="$build/src/twRVREG/twrvreg"
dsn=TwrvAlerts
for tool in "$reg" odbcinst sqlite3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "alert-db-setup: $tool not found (build twrvreg; install odbcinst and sqlite3)" >&2
    exit 1
  fi
done

instance="$(cd "$TWRV_ROOT" && pwd)"
db="${instance%/}/var/lib/twrv/alerts.db"
mkdir -p "$(dirname "$db")"

# The table of the default statement.
sqlite3 "$db" 'CREATE TABLE IF NOT EXISTS Tarnwell_Alerts (TimeLogged VARCHAR(30),
  AlertLevel INTEGER, Server VARCHAR(255), CheckName VARCHAR(255), AlertText VARCHAR(1000));'

# The data source, unless one of that name exists in the chosen scope.
if [ "$instance" = / ]; then
  scope=-l
  where="the system data sources"
else
  export ODBCINI="${ODBCINI:-$instance/etc/twrv/odbc.ini}"
  mkdir -p "$(dirname "$ODBCINI")"
  [ -f "$ODBCINI" ] || : > "$ODBCINI"
  scope=-h
  where="$ODBCINI"
fi
if ! odbcinst -q -s "$scope" -n "$dsn" >/dev/null 2>&1; then
  template="$(mktemp "${TMPDIR:-/tmp}/alert-db-dsn.XXXXXX")"
  trap 'rm -f "$template"' EXIT
  case "$db" in
    *$'\n'* | *[][]*) echo "alert-db-setup: unusable database path: $db" >&2; exit 1 ;;
  esac
  # WAL with normal syncing: a commit is not synced (a checkpoint is), so an
  # alert costs no disk flush; a crash of the monitor loses no row, a power
  # loss may lose the last ones, and the file is never left corrupt.
  printf '[%s]\nDriver=SQLite3\nDescription=Alerts of the monitor\nDatabase=%s\nJournalMode=WAL\nSyncPragma=NORMAL\n' \
    "$dsn" "$db" > "$template"
  odbcinst -i -s "$scope" -f "$template" >/dev/null
  echo "alert-db-setup: data source $dsn ($db) written to $where"
fi

key='HKEY_LOCAL_MACHINE\Software\Korvel\Tarnwell Ravelin Performance Monitor\CurrentVersion\AlertLogging'
# Sets NAME only when the key does not hold it yet.
set_missing() {
  local name="$1" type="$2" data="$3"
  if "$reg" query "$key" "$name" >/dev/null 2>&1; then
    return 0
  fi
  "$reg" --create set "$key" "$name" "$type" "$data" >/dev/null
  echo "alert-db-setup: $name set to $data"
}
set_missing EnableDBLogging dword 1
set_missing Database sz "$dsn"
