#!/usr/bin/env bash
# Raises the test alert of the configuration check page as the page's own
# form does: the page first (for the browser session's cookie and the form
# token it carries), then the form's POST with them. A plain link to the page
# raises nothing, so that another site cannot make a browser raise alerts.
#
#   scripts/test-alert.sh [LEVEL] [BASE_URL]
#
# LEVEL is the alert level, 1 to 10 (default 1); BASE_URL the monitor's web
# server (default http://127.0.0.1:8080, the local instance). Exit 0 when the
# page says the alert was triggered (its record is on disk).
set -euo pipefail
level="${1:-1}"
base="${2:-http://127.0.0.1:8080}"
case "$level" in
  [1-9] | 10) ;;
  *) echo "test-alert: the level is 1 to 10, not '$level'" >&2; exit 2 ;;
esac
bits=$((1 << (level - 1)))
jar="$(mktemp)"
trap 'rm -f "$jar"' EXIT

if ! page="$(curl -sf -m 30 -c "$jar" "$base/RVConfigCheck.htm")"; then
  echo "test-alert: $base/RVConfigCheck.htm did not answer" >&2
  exit 1
fi
token="$(printf '%s' "$page" | sed -n 's/.*name="hFormToken" value="\([0-9a-f]*\)".*/\1/p' | head -1)"
if [ -z "$token" ]; then
  echo "test-alert: the page carries no form (does the web server ask for a logon first?)" >&2
  exit 1
fi
answer="$(curl -sf -m 60 -b "$jar" \
  --data "hAlertLevel=$bits&hTriggerAlert=Click+Here&hFormToken=$token" \
  "$base/RVConfigCheck.htm")" || { echo "test-alert: the form's POST failed" >&2; exit 1; }
case "$answer" in
  *"The requested alert has been triggered"*)
    echo "test-alert: the test alert of level $level was raised" ;;
  *"could not be stored"*)
    echo "test-alert: the monitor could not store the alert (see its log)" >&2; exit 1 ;;
  *)
    echo "test-alert: the page did not say that the alert was raised" >&2; exit 1 ;;
esac
