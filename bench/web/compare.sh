#!/usr/bin/env bash
# The web server side by side with monit (status page) and nginx (images),
# all three on loopback ports in the same run, with the CPU each process
# spends per answer (from /proc) beside the answers per second; then the
# crowd probe (idle, slow and refused connections while an admitted client
# asks for its status page), the idle cost (CPU and wake-ups of the whole
# process beside monit's) and the resident memory across rounds of load.
#
#   bench/web/compare.sh [BUILD_DIR]
#
# monit and nginx come from Debian (installed here when missing and run as
# root; they are the benchmark's own set-up, not the monitor's). Without
# them their rows say n/a. Environment: CMP_SECS (seconds of each wrk run,
# default 15), CMP_IDLE_SECS (the idle measurement, default 60; the target
# is stated for 600), LOAD_KEEP=1 keeps the instance directory.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-${BUILD_DIR:-$root/build}}" && pwd)" || exit 2
. "$here/lib.sh"

command -v wrk >/dev/null || { echo "compare: wrk is not installed (Debian package wrk)" >&2; exit 2; }
secs="${CMP_SECS:-15}"
idle_secs="${CMP_IDLE_SECS:-60}"

# ---- the peers' set-up ------------------------------------------------------
if [ "$(id -u)" = 0 ] && { ! command -v monit >/dev/null || ! command -v nginx >/dev/null; }; then
  echo "compare: installing monit and nginx-light from Debian for the comparison"
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends monit nginx-light \
    >/dev/null 2>&1 || echo "compare: could not install monit/nginx; their rows are n/a" >&2
fi

PEER_DIR=""
MONIT_PID=""
NGINX_PID=""
stop_all() {
  [ -n "$MONIT_PID" ] && kill "$MONIT_PID" 2>/dev/null && wait "$MONIT_PID" 2>/dev/null
  [ -n "$NGINX_PID" ] && kill -QUIT "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
  MONIT_PID="" NGINX_PID=""
  [ -n "$PEER_DIR" ] && [ -z "${LOAD_KEEP:-}" ] && rm -rf "$PEER_DIR"
  load_stop
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# CPU ticks (user + system) of a process and its children threads; the
# children of nginx's master are its workers.
ticks() {
  local total=0 p
  for p in "$@"; do
    [ -r "/proc/$p/stat" ] || continue
    total=$((total + $(awk '{print $14 + $15}' "/proc/$p/stat")))
  done
  echo "$total"
}
nginx_pids() { echo "$NGINX_PID $(pgrep -P "$NGINX_PID" 2>/dev/null | tr '\n' ' ')"; }
ctx_switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(non)?voluntary_ctxt_switches:/ {s += $2} END {print s + 0}'
}
hz=$(getconf CLK_TCK)

# run NAME PIDS-FUNCTION CONNS URL [HEADER] [LUA]: one wrk run; prints a row
# and sets RPS and CPU_US (CPU microseconds per answer).
printf '%-28s %5s %10s %12s %10s %s\n' run conns answers/s "CPU us/answer" non-2xx notes
run() {
  local name="$1" pids_fn="$2" c="$3" url="$4" header="${5:-}" lua="${6:-}" f t0 t1 n
  f="$(mktemp /tmp/twrv_cmp_wrk_XXXXXX)"
  local -a extra=()
  [ -n "$header" ] && extra+=(-H "$header")
  [ -n "$lua" ] && extra+=(-s "$lua")
  t0=$(ticks $($pids_fn))
  timeout $((secs + 30)) wrk -t"$(( c < 4 ? c : 4 ))" -c"$c" -d"${secs}s" --timeout 5s \
    -H 'Connection: close' "${extra[@]}" "$url" > "$f" 2>&1
  t1=$(ticks $($pids_fn))
  n=$(wrk_requests "$f")
  RPS=$(wrk_rps "$f")
  CPU_US=n/a
  [ -n "$n" ] && [ "$n" -gt 0 ] && CPU_US=$(( (t1 - t0) * 1000000 / hz / n ))
  printf '%-28s %5s %10s %12s %10s %s\n' "$name" "$c" "${RPS:-n/a}" "$CPU_US" \
    "$(wrk_non2xx "$f")" "$(grep -h '^busy rows' "$f")"
  rm -f "$f"
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
load_start "$build" || exit 1
PEER_DIR="$(mktemp -d /tmp/twrv_cmp_peers_XXXXXX)"
mon_pids() { echo "$LOAD_PID"; }

# The status page counter: how many answers carried the busy row.
lua="$PEER_DIR/busy.lua"
cat > "$lua" <<'EOF'
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) busy = 0; pages = 0; novalues = 0 end
function response(status, headers, body)
  pages = pages + 1
  if body and body:find("currently busy", 1, true) then busy = busy + 1 end
  if body and not body:find("Custom Performance Monitoring", 1, true) then
    novalues = novalues + 1
  end
end
function done(summary, latency, requests)
  local b, p, n = 0, 0, 0
  for _, t in ipairs(threads) do
    b = b + t:get("busy"); p = p + t:get("pages"); n = n + t:get("novalues")
  end
  io.write(string.format("busy rows %d, no values %d, of %d pages\n", b, n, p))
end
EOF

# ---- monit: its status page, with a check set like the monitor's built-ins ----
if command -v monit >/dev/null; then
  mport=$(load_free_port)
  cat > "$PEER_DIR/monitrc" <<EOF
set daemon 30
set logfile $PEER_DIR/monit.log
set idfile $PEER_DIR/monit.id
set statefile $PEER_DIR/monit.state
set pidfile $PEER_DIR/monit.pid
set httpd port $mport and use address 127.0.0.1 allow 127.0.0.1
check system loadhost
  if loadavg (5min) > 50 then alert
  if cpu usage > 99% for 10 cycles then alert
  if memory usage > 99% then alert
  if swap usage > 99% then alert
check filesystem rootfs with path /
  if space usage > 99% then alert
EOF
  chmod 600 "$PEER_DIR/monitrc"
  monit -I -c "$PEER_DIR/monitrc" >"$PEER_DIR/monit.out" 2>&1 &
  MONIT_PID=$!
  for _ in $(seq 50); do [ "$(load_status_line "http://127.0.0.1:$mport/")" = 200 ] && break; sleep 0.2; done
fi
if command -v nginx >/dev/null; then
  nport=$(load_free_port)
  mkdir -p "$PEER_DIR/nginx"
  cat > "$PEER_DIR/nginx.conf" <<EOF
user root;
worker_processes 1;
daemon off;
pid $PEER_DIR/nginx.pid;
error_log $PEER_DIR/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 0;
  types { image/jpeg jpg; image/gif gif; }
  client_body_temp_path $PEER_DIR/nginx;
  server { listen 127.0.0.1:$nport; root $LOAD_ROOT/usr/share/twrv; }
}
EOF
  nginx -c "$PEER_DIR/nginx.conf" -p "$PEER_DIR/nginx" -e "$PEER_DIR/nginx-error.log" \
    >"$PEER_DIR/nginx.out" 2>&1 &
  NGINX_PID=$!
  for _ in $(seq 50); do
    [ "$(load_status_line "http://127.0.0.1:$nport/images/${LOAD_IMAGE:-RavelinMonitor.jpg}")" = 200 ] && break
    sleep 0.2
  done
fi
monit_pids() { echo "$MONIT_PID"; }

# The status pages compared are pages carrying values: wait (at most 15 s)
# for the sampling thread's first cycle. An instance without checks (the
# counters tool twrvcounters not built) would measure the no-data page.
for _ in $(seq 75); do
  curl -s -m 2 --http1.0 "$LOAD_BASE/PerfStatus.htm" 2>/dev/null |
    grep -q "Custom Performance Monitoring" && break
  sleep 0.2
done
curl -s -m 2 --http1.0 "$LOAD_BASE/PerfStatus.htm" 2>/dev/null |
  grep -q "Custom Performance Monitoring" ||
  echo "compare: the status page carries no values (build twrvcounters for the checks)" >&2
for _ in 1 2 3; do load_status_line "$LOAD_BASE/PerfStatus.htm" >/dev/null; done
cookie="$(load_session_cookie)"
sleep 1
idle_rss=$(load_rss_kb)

run "monitor status page" mon_pids 10 "$LOAD_BASE/PerfStatus.htm" "$cookie" "$lua"
mon_status_rps=$RPS mon_status_cpu=$CPU_US
monit_status_rps=n/a monit_status_cpu=n/a
if [ -n "$MONIT_PID" ]; then
  run "monit status page" monit_pids 10 "http://127.0.0.1:$mport/"
  monit_status_rps=$RPS monit_status_cpu=$CPU_US
fi
run "monitor image" mon_pids 50 "$LOAD_IMAGE_URL"
mon_image_rps=$RPS mon_image_cpu=$CPU_US
nginx_image_rps=n/a nginx_image_cpu=n/a
if [ -n "$NGINX_PID" ]; then
  run "nginx image (1 worker)" nginx_pids 50 \
    "http://127.0.0.1:$nport/images/${LOAD_IMAGE:-RavelinMonitor.jpg}"
  nginx_image_rps=$RPS nginx_image_cpu=$CPU_US
fi
echo

# ---- the crowd --------------------------------------------------------------
"$LOAD_SRC/bench/web/crowd.py" "$LOAD_PORT" /PerfStatus.htm 1000 60 20 15
echo

# ---- memory across rounds of 200 connections ----------------------------------
load_rss_start
rounds=""
for r in $(seq 10); do
  f="$(mktemp /tmp/twrv_cmp_wrk_XXXXXX)"
  timeout 30 wrk -t4 -c200 -d3s --timeout 5s -H 'Connection: close' "$LOAD_BASE/PerfStatus.htm" \
    >"$f" 2>&1
  rm -f "$f"
  sleep 2.5  # the graceful closes end
  rounds="$rounds $(load_rss_kb)"
done
load_rss_stop
max_rss=$(load_rss_max_kb)
echo "VmRSS kB: idle $idle_rss, largest under 200 connections $max_rss, after each round:$rounds"

# ---- idle cost ------------------------------------------------------------------
sleep 3
c0=$(ctx_switches "$LOAD_PID"); t0=$(ticks "$LOAD_PID")
m0=0; [ -n "$MONIT_PID" ] && m0=$(ticks "$MONIT_PID")
sleep "$idle_secs"
c1=$(ctx_switches "$LOAD_PID"); t1=$(ticks "$LOAD_PID")
m1=0; [ -n "$MONIT_PID" ] && m1=$(ticks "$MONIT_PID")
wake=$(awk -v a="$c0" -v b="$c1" -v s="$idle_secs" 'BEGIN {printf "%.2f", (b - a) / s}')
mon_idle_ms=$(( (t1 - t0) * 1000 / hz ))
monit_idle_ms=n/a; [ -n "$MONIT_PID" ] && monit_idle_ms=$(( (m1 - m0) * 1000 / hz ))
echo "idle over ${idle_secs} s: monitor CPU $mon_idle_ms ms, monit CPU $monit_idle_ms ms," \
  "monitor context switches $wake a second (all threads)"
echo

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a ~ /^[0-9.]+$/ && b + 0 > 0) printf "%.2f", a / b; else print "n/a" }'; }
echo "figures against targets:"
printf '  %-52s %10s   target %s\n' "status pages/s, ours / monit's" \
  "$(ratio "$mon_status_rps" "$monit_status_rps")" ">= 1.5"
printf '  %-52s %10s   target %s\n' "CPU per status page, ours / monit's" \
  "$(ratio "$mon_status_cpu" "$monit_status_cpu")" "<= 1"
printf '  %-52s %10s   target %s\n' "images/s at 50 connections, ours / nginx's" \
  "$(ratio "$mon_image_rps" "$nginx_image_rps")" ">= 0.8"
printf '  %-52s %10s   target %s\n' "CPU per image, ours / nginx's" \
  "$(ratio "$mon_image_cpu" "$nginx_image_cpu")" "<= 2"
printf '  %-52s %10s   target %s\n' "idle CPU, ours / monit's" \
  "$(ratio "$mon_idle_ms" "$monit_idle_ms")" "<= 0.5"
printf '  %-52s %10s   target %s\n' "context switches a second when idle" "$wake" "<= 1"
printf '  %-52s %10s   target %s\n' "VmRSS idle (kB)" "$idle_rss" "<= 4096"
printf '  %-52s %10s   target %s\n' "VmRSS under 200 connections (kB)" "$max_rss" "<= 10240"
load_running || { echo "compare: the monitor ended during the run" >&2; exit 1; }
exit 0
