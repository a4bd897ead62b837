#!/usr/bin/env bash
# The set-up scripts of a first start:
#  - scripts/smtp-sink.sh returns only once the mail server accepts, so a
#    mail sent at once arrives, and refuses a port another program holds;
#  - scripts/init-instance.sh enables only the checks whose counters read on
#    the machine (a stand-in twrvcounters decides which), and says why.
#   tests/packaging/setup_scripts_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:?usage: setup_scripts_test.sh BUILD_DIR}" && pwd)"
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
tmp="$(mktemp -d /tmp/twrv-setup-XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The sink: a mail sent the moment the script returns is kept.
port="$(free_port)"
pid="$("$src/scripts/smtp-sink.sh" "$port" "$tmp/mail/box")"
pids+=("$pid")
python3 - "$port" <<'PY'
import smtplib, sys
with smtplib.SMTP("127.0.0.1", int(sys.argv[1]), timeout=5) as s:
    s.sendmail("monitor@example.org", ["admin@example.org"],
               "Subject: first-start probe\r\n\r\nsent at once\r\n")
PY
for _ in $(seq 1 50); do grep -rq 'first-start probe' "$tmp/mail/box" 2>/dev/null && break; sleep 0.1; done
grep -rq 'first-start probe' "$tmp/mail/box" || fail "the mail sent at once was lost"
# (the mailbox is a maildir folder)
# A second sink on the same port is refused with a message.
if out="$("$src/scripts/smtp-sink.sh" "$port" "$tmp/mail/other" 2>&1)"; then
  pids+=("$out"); fail "a second sink started on a port in use"
fi
case "$out" in *"already listens on 127.0.0.1:$port"*) ;; *) fail "no port-in-use message: $out" ;; esac
echo "sink: ok"

# The instance: a machine without swap and without an auth log.
cat >"$tmp/twrvcounters" <<'SH'
#!/bin/sh
# Stands in for twrvcounters get PATH: the paging file and the auth log's
# counter cannot be read.
for a; do last="$a"; done
case "$last" in
  *'Paging File'*) echo "$last n/a (0x800007D1 no such instance)"; exit 1 ;;
  *'Errors Access Permissions'*) echo "$last n/a (0xC0000BB9 no such counter, or its source is missing)"; exit 1 ;;
esac
echo "$last 1"
SH
chmod +x "$tmp/twrvcounters"
export TWRV_ROOT="$tmp/instance"
out="$(TWRVCOUNTERS="$tmp/twrvcounters" "$src/scripts/init-instance.sh" "$build")"
echo "$out"
reg="$build/src/twRVREG/twrvreg"
perf='HKLM\Software\Korvel\Tarnwell Ravelin Performance Monitor\CurrentVersion\Performance'
enabled() { "$reg" query "$perf\\$1" Enabled; }
[ "$(enabled 'High CPU usage')" = 1 ] || fail "CPU check not enabled"
[ "$(enabled 'High Disk Queue Length')" = 1 ] || fail "disk queue check not enabled"
[ "$(enabled '% Paging File in use high')" = 0 ] || fail "paging file check enabled without swap"
[ "$(enabled 'Suspicious no. Server Access attempts')" = 0 ] || fail "access check enabled"
case "$out" in
  *'"% Paging File in use high" left disabled: \Paging File(_Total)\% Usage cannot be read here (0x800007D1 no such instance)'*) ;;
  *) fail "no reason given for the paging file check" ;;
esac
# twrvreg's own lines stay out of the set-up's output.
case "$out" in *"twrvreg: changed"*) fail "the set-up repeats twrvreg's lines" ;; esac
echo "instance: ok"
echo "2 passed, 0 failed"
