#!/usr/bin/env bash
# Starts a local SMTP server that keeps every mail in a mailbox file, and
# returns only once it accepts connections, printing its process id:
#   scripts/smtp-sink.sh PORT MBOX [LOG]
# It listens on 127.0.0.1 only. Exit status 1 (with its output on standard
# error) when it ends or does not accept within 10 seconds.
set -euo pipefail
port="${1:?usage: smtp-sink.sh PORT MBOX [LOG]}"
mbox="${2:?usage: smtp-sink.sh PORT MBOX [LOG]}"
log="${3:-/dev/null}"
accepts() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
if accepts; then
  echo "smtp-sink: another program already listens on 127.0.0.1:$port" >&2
  exit 1
fi
mkdir -p "$(dirname "$mbox")"
/usr/bin/python3 -m aiosmtpd -n -l "127.0.0.1:$port" -c aiosmtpd.handlers.Mailbox "$mbox" \
  </dev/null >"$log" 2>&1 &
pid=$!
for _ in $(seq 1 200); do
  if accepts; then
    echo "$pid"
    exit 0
  fi
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "smtp-sink: the mail server ended at start" >&2
    [ "$log" = /dev/null ] || cat "$log" >&2
    exit 1
  fi
  sleep 0.05
done
kill "$pid" 2>/dev/null || true
echo "smtp-sink: the mail server does not accept on 127.0.0.1:$port" >&2
exit 1
