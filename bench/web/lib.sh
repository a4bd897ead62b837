# Shared pieces of the web load scripts (bench/web/load.sh and
# tests/web/load_smoke.sh): a throw-away instance of the monitor on a free
# loopback port, wrk runs against it, and the resource figures of the
# monitor process. Source it from bash; every function is bounded in time.
#
# Variables set by load_start: LOAD_ROOT, LOAD_PORT, LOAD_PID, LOAD_HTML,
# LOAD_IMAGES, LOAD_BASE (http://127.0.0.1:PORT), LOAD_IMAGE_URL.

LOAD_SRC="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
LOAD_KEY='HKEY_LOCAL_MACHINE\Software\Korvel\Tarnwell Ravelin Performance Monitor\CurrentVersion'
LOAD_ROOT=""
LOAD_PID=""
LOAD_RSS_PID=""

load_free_port() {
  python3 -c 'import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# One GET with a 2 s limit; prints the status line (empty when nothing came).
load_status_line() {
  curl -s -o /dev/null -m 2 -w '%{http_code}' --http1.0 "$1" 2>/dev/null || true
}

# The image the load asks for (LOAD_IMAGE names the file, default the
# banner). The server sends image files as they are, without a status line
# or headers, which wrk cannot count as answers; so the probe is the image
# behind a complete HTTP/1.0 header block. The server's work (route without
# access check, path checks, sendfile, close) is that of the plain image of
# the same size.
load_make_probe_image() {
  local src="$LOAD_IMAGES/${LOAD_IMAGE:-RavelinMonitor.jpg}" dst="$LOAD_IMAGES/load-probe.jpg"
  if [ ! -s "$src" ]; then
    # No image drawn yet: a small stand-in body.
    head -c 4096 /dev/zero | tr '\0' 'x' > "$LOAD_IMAGES/load-body.bin"
    src="$LOAD_IMAGES/load-body.bin"
  fi
  local n; n=$(stat -c %s "$src")
  { printf 'HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n' "$n"
    cat "$src"; } > "$dst"
  LOAD_IMAGE_BYTES=$n
  LOAD_IMAGE_URL="$LOAD_BASE/images/load-probe.jpg"
}

# load_start BUILD_DIR: creates the instance and starts the monitor in trace
# mode; returns 0 once the status page answers 200 (at most 60 s). A function
# load_before_start, when the caller defines one, runs once the instance is
# set up, before the monitor starts.
load_start() {
  local build="$1"
  local reg="$build/src/twRVREG/twrvreg" mon="$build/src/service/twRVPerf"
  if [ ! -x "$reg" ] || [ ! -x "$mon" ]; then
    echo "load: $mon or $reg is missing (build the targets twRVPerf and twrvreg)" >&2
    return 1
  fi
  LOAD_ROOT="$(mktemp -d /tmp/twrv_load_XXXXXX)"
  export TWRV_ROOT="$LOAD_ROOT" TWRV_SCM_BACKEND=builtin
  "$LOAD_SRC/scripts/init-instance.sh" "$build" >/dev/null || return 1
  LOAD_PORT="$(load_free_port)"
  local home="$LOAD_ROOT/var/lib/twrv"
  sed -i "s/^Port=.*/Port=$LOAD_PORT/" "$home/twRVWebServer.ini"
  # Browsers without logon, only this machine (init-instance writes the same;
  # set again so the load never depends on its defaults).
  "$reg" set "$LOAD_KEY" EnableWebReports dword 1 >/dev/null
  "$reg" set "$LOAD_KEY" WebSessionLogon dword 3 >/dev/null
  "$reg" set "$LOAD_KEY\\WebAccess" Address1 sz 127.0.0.1 >/dev/null
  LOAD_HTML="$home/html"
  LOAD_IMAGES="$LOAD_ROOT/usr/share/twrv/images"
  LOAD_BASE="http://127.0.0.1:$LOAD_PORT"
  load_make_probe_image
  # A script's own settings before the monitor starts (as an administrator
  # writes them before starting the service).
  if declare -F load_before_start >/dev/null; then load_before_start || return 1; fi

  setsid "$mon" /TRACE </dev/null >"$LOAD_ROOT/monitor.out" 2>&1 &
  LOAD_PID=$!
  local end=$((SECONDS + 60))
  while [ $SECONDS -lt $end ]; do
    if ! kill -0 "$LOAD_PID" 2>/dev/null; then
      echo "load: the monitor ended at start; its output:" >&2
      tail -20 "$LOAD_ROOT/monitor.out" >&2
      return 1
    fi
    if [ "$(load_status_line "$LOAD_BASE/PerfStatus.htm")" = 200 ]; then
      # A server that writes its own status line for images gets the plain
      # image; the probe is only for one that sends the bare file.
      local plain="$LOAD_BASE/images/${LOAD_IMAGE:-RavelinMonitor.jpg}"
      if [ "$(load_status_line "$plain")" = 200 ]; then
        LOAD_IMAGE_URL="$plain"
      fi
      return 0
    fi
    sleep 0.2
  done
  echo "load: the monitor did not answer on port $LOAD_PORT within 60 s" >&2
  return 1
}

load_running() { [ -n "$LOAD_PID" ] && kill -0 "$LOAD_PID" 2>/dev/null; }

# Stops what load_start started (SIGINT, then at most 40 s, then SIGKILL of
# its process group) and removes the instance. Safe to call twice.
load_stop() {
  load_rss_stop
  if [ -n "$LOAD_PID" ]; then
    kill -INT "$LOAD_PID" 2>/dev/null
    local end=$((SECONDS + 40))
    while kill -0 "$LOAD_PID" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.2; done
    if kill -0 "$LOAD_PID" 2>/dev/null; then
      echo "load: the monitor did not stop on SIGINT within 40 s; killed" >&2
      kill -KILL -- "-$LOAD_PID" 2>/dev/null
    fi
    wait "$LOAD_PID" 2>/dev/null
    LOAD_PID=""
  fi
  if [ -n "$LOAD_ROOT" ] && [ -z "${LOAD_KEEP:-}" ]; then
    rm -rf "$LOAD_ROOT"
  fi
  LOAD_ROOT=""
}

load_fds() { ls "/proc/$LOAD_PID/fd" 2>/dev/null | wc -l; }
load_rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$LOAD_PID/status" 2>/dev/null; }
load_page_files() {
  find "$LOAD_HTML" -maxdepth 1 -name 'PRF*_*.htm' 2>/dev/null | wc -l
}

# Samples VmRSS every 100 ms into $LOAD_ROOT/rss.txt until load_rss_stop
# (or at most 600 s).
load_rss_start() {
  : > "$LOAD_ROOT/rss.txt"
  ( end=$((SECONDS + 600))
    while [ $SECONDS -lt $end ] && [ -d "/proc/$LOAD_PID" ]; do
      awk '/^VmRSS:/ {print $2}' "/proc/$LOAD_PID/status" 2>/dev/null
      sleep 0.1
    done ) >> "$LOAD_ROOT/rss.txt" &
  LOAD_RSS_PID=$!
}
load_rss_stop() {
  if [ -n "$LOAD_RSS_PID" ]; then
    kill "$LOAD_RSS_PID" 2>/dev/null
    wait "$LOAD_RSS_PID" 2>/dev/null
    LOAD_RSS_PID=""
  fi
}
load_rss_max_kb() { sort -n "$LOAD_ROOT/rss.txt" 2>/dev/null | tail -1; }

# The descriptor count once the workers are done: polls until it is at most
# IDLE, for at most LIMIT seconds (default 3: a second for the workers plus
# the 2 s graceful-close limit). Prints "COUNT SECONDS".
load_fds_settled() {
  local idle="$1" limit="${2:-3}" start=$SECONDS n
  local end=$((SECONDS + limit))
  n=$(load_fds)
  while [ "$n" -gt "$idle" ] && [ $SECONDS -lt $end ]; do
    sleep 0.1
    n=$(load_fds)
  done
  echo "$n $((SECONDS - start))"
}

# load_wrk CONNECTIONS SECONDS URL OUTFILE [HEADER]: one wrk run (HTTP/1.0
# style: the server closes after each answer and wrk opens a new connection).
load_wrk() {
  local c="$1" d="$2" url="$3" out="$4" t
  local -a extra=()
  [ -n "${5:-}" ] && extra=(-H "$5")
  t=$(( c < 4 ? c : 4 ))
  timeout $((d + 30)) wrk -t"$t" -c"$c" -d"${d}s" --timeout 5s --latency \
    -H 'Connection: close' "${extra[@]}" "$url" > "$out" 2>&1
}

# The session cookie the server hands out with a page ("Cookie: ..." header
# text), so that a run can come back with it as a browser does.
load_session_cookie() {
  curl -s -i -m 2 --http1.0 "$LOAD_BASE/PerfStatus.htm" 2>/dev/null | tr -d '\r' |
    sed -n 's/^Set-Cookie: */Cookie: /p' | head -1
}

# Fields of a wrk output file.
wrk_rps() { awk '/^Requests\/sec:/ {print $2}' "$1"; }
wrk_requests() { awk '/ requests in / {print $1}' "$1"; }
wrk_non2xx() { awk -F': *' '/Non-2xx or 3xx responses/ {print $2}' "$1" | grep . || echo 0; }
wrk_pct() { awk -v p="$2%" '$1 == p {print $2}' "$1"; }
# "connect N, read N, write N, timeout N"; zeros when the line is absent.
wrk_socket_errors() {
  local l; l=$(grep 'Socket errors:' "$1" | sed 's/.*Socket errors: *//')
  echo "${l:-connect 0, read 0, write 0, timeout 0}"
}
wrk_socket_error_total() {
  wrk_socket_errors "$1" | tr -c '0-9\n' ' ' | awk '{s = 0; for (i = 1; i <= NF; i++) s += $i; print s}'
}

# A CA and a server certificate for 127.0.0.1 signed by it under the
# instance's etc/twrv/tls, a free HTTPS port other than the plain one, and the
# three HTTPS settings written with the twrvreg given; sets HS_PORT and HS_CA.
# Runs before the monitor starts.
load_setup_https() {
  local reg="$1" tls="$LOAD_ROOT/etc/twrv/tls"
  mkdir -p "$tls" && chmod 700 "$tls" || return 1
  (
    cd "$tls" || exit 1
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
      -subj "/CN=bench CA" -keyout ca.key -out ca.pem &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
      -subj "/CN=127.0.0.1" -keyout web.key -out web.csr &&
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' > web.ext &&
    openssl x509 -req -in web.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -extfile web.ext -out web.pem
  ) >"$LOAD_ROOT/openssl.out" 2>&1 || { cat "$LOAD_ROOT/openssl.out" >&2; return 1; }
  chmod 600 "$tls/web.key" "$tls/ca.key"
  HS_CA="$tls/ca.pem"
  HS_PORT="$(load_free_port)"
  while [ "$HS_PORT" = "$LOAD_PORT" ]; do HS_PORT="$(load_free_port)"; done
  "$reg" set "$LOAD_KEY" WebServerHTTPSPort dword "$HS_PORT" >/dev/null &&
  "$reg" set "$LOAD_KEY" WebServerCertificateFile sz "$tls/web.pem" >/dev/null &&
  "$reg" set "$LOAD_KEY" WebServerKeyFile sz "$tls/web.key" >/dev/null
}
