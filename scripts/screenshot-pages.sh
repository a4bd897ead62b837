#!/usr/bin/env bash
# Takes a headless Chromium screenshot of each report page of a running local
# instance: home, current status, performance log, recent errors and the
# configuration check.
#   TWRV_ROOT=/path scripts/screenshot-pages.sh [OUT_DIR]
# TWRV_ROOT defaults to ./local of the checkout (scripts/run-local.sh); the
# port is the "Port" of this monitor in the instance's twRVWebServer.ini
# (8080 when missing). Needs the Debian package chromium.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
instance="${TWRV_ROOT:-$root/local}"
out="${1:-$root/screenshots}"
ini="$instance/var/lib/twrv/twRVWebServer.ini"
chromium="$(command -v chromium || true)"
if [ -z "$chromium" ]; then
  echo "screenshot-pages: chromium is not installed (apt-get install chromium)" >&2
  exit 1
fi

# "Port" of section [RavelinPerformance]; names compare without regard to case.
port=""
if [ -f "$ini" ]; then
  port="$(awk -F= '
    /^[ \t]*\[/ { s = tolower($0); gsub(/[ \t\r]/, "", s); in_own = (s == "[ravelinperformance]"); next }
    in_own { k = tolower($1); gsub(/[ \t]/, "", k); if (k == "port") { v = $2; gsub(/[ \t\r]/, "", v); print v; exit } }
  ' "$ini")"
fi
case "$port" in ''|0|*[!0-9]*) port=8080 ;; esac

mkdir -p "$out"
profile="$(mktemp -d)"
trap 'rm -rf "$profile"' EXIT
flags=(--headless --disable-gpu --disable-background-networking --disable-component-update
       --disable-sync --no-first-run "--user-data-dir=$profile" --window-size=1000,1400
       --hide-scrollbars)
[ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)

status=0
for page in home:RVHome.htm status:PerfStatus.htm perflog:PerfPerfLog.htm \
            errors:PerfErrors.htm configcheck:RVConfigCheck.htm; do
  name="${page%%:*}"
  url="http://127.0.0.1:$port/${page#*:}"
  file="$out/$name.png"
  rm -f "$file"
  if timeout 90 "$chromium" "${flags[@]}" "--screenshot=$file" "$url" >/dev/null 2>&1 &&
     [ -s "$file" ]; then
    echo "$file  <- $url"
  else
    echo "screenshot-pages: no screenshot of $url" >&2
    status=1
  fi
done
exit $status
