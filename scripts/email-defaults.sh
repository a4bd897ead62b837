#!/usr/bin/env bash
# Gives an instance working e-mail settings for local use, without touching
# any value that is already set: the common SMTP server 127.0.0.1 port 2525
# (a local test server, see below), the sender twrv@localhost and one
# administrator, EMail1, who receives every alert level.
#   TWRV_ROOT=/path scripts/email-defaults.sh [BUILD_DIR]
# TWRV_ADMIN_EMAIL names the administrator (default root@localhost).
#
# To watch the alert e-mails arrive, run a local SMTP server that prints
# every message:  /usr/bin/python3 -m aiosmtpd -n -l 127.0.0.1:2525
# To use a real mail server instead, change the values with twrvreg (see
# docs/email-alerts.md); this script never overwrites them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${BUILD_DIR:-$root/build}}"
: "${TWRV_ROOT:?TWRV_ROOT must name the instance root}"
reg="$build/src/twRVREG/twrvreg"
if [ ! -x "$reg" ]; then
  echo "email-defaults: $reg not found; build the twrvreg target first" >&2
  exit 1
fi
key='HKEY_LOCAL_MACHINE\Software\Korvel\Tarnwell Ravelin Performance Monitor\CurrentVersion\Contacts'

# Sets NAME only when the key does not hold it yet.
set_missing() {
  local name="$1" type="$2" data="$3"
  if "$reg" query "$key" "$name" >/dev/null 2>&1; then
    return 0
  fi
  "$reg" --create set "$key" "$name" "$type" "$data" >/dev/null
  echo "email-defaults: $name set to $data"
}

set_missing "E-Mail Server" sz 127.0.0.1
set_missing "E-Mail Server Port" dword 2525
set_missing "Sender" sz twrv@localhost
set_missing "EMail1" sz "${TWRV_ADMIN_EMAIL:-root@localhost}"
set_missing "EMailLevel1" dword 1023
# Plain SMTP to the local test server; see docs/guide/email-security.md for
# STARTTLS, implicit TLS and the logon ("E-Mail User", "E-Mail Password").
set_missing "E-Mail Security" dword 0
set_missing "E-Mail Verify Certificate" dword 1
