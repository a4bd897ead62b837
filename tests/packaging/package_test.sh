#!/usr/bin/env bash
# Builds the Debian package into a temporary folder, runs lintian on it (no
# errors allowed), checks its contents and control data, unpacks it with
# dpkg-deb -x into a temporary root and runs the unpacked monitor there on a
# test instance until its status page answers (plain and HTTPS, then with a
# broken TLS module). Installs nothing and starts no system service.
#   tests/packaging/package_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:?usage: package_test.sh BUILD_DIR}" && pwd)"
tmp="$(mktemp -d /tmp/twrv-deb-XXXXXX)"
mon_pid=""
cleanup() {
  if [ -n "$mon_pid" ]; then kill -KILL "$mon_pid" 2>/dev/null || true; wait "$mon_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# 1. Build.
(cd "$build" && cpack --config CPackConfig.cmake -B "$tmp/out") >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log" >&2; fail "cpack could not build the package"; }
deb="$(ls "$tmp"/out/twrv_*.deb)"
echo "built $(basename "$deb")"

# 2. lintian: warnings are shown, errors fail.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup.sh installs it)"
lintian --tag-display-limit 0 "$deb" >"$tmp/lintian.log" 2>&1 || true
cat "$tmp/lintian.log"
if grep -q '^E: ' "$tmp/lintian.log"; then fail "lintian reports errors"; fi
# Hardened programs with manual pages, and an init script beside the unit.
if grep -E ': (hardening-|no-manual-page|package-supports-alternative-init-but-no-init)' \
     "$tmp/lintian.log"; then
  fail "lintian reports a hardening, manual-page or init-script tag"
fi

# 3. Contents and control data.
dpkg-deb -c "$deb" >"$tmp/contents"
for f in ./usr/sbin/twRVPerf ./usr/sbin/twrvreg ./usr/sbin/twrvpasswd ./usr/bin/twrvcounters \
         ./usr/bin/twrvconsole ./usr/bin/twrvmsg ./etc/pam.d/twrv-rexec ./usr/lib/twrv/twrv-tls.so \
         ./usr/share/twrv/images/RavelinMonitor.jpg ./usr/share/twrv/templates/status.htm \
         ./usr/share/twrv/perflib/009.txt ./etc/twrv/registry.reg ./etc/twrv/twRVWebServer.ini \
         ./lib/systemd/system/twRVPerformance.service ./usr/share/doc/twrv/copyright \
         ./etc/init.d/twrv ./usr/share/man/man8/twRVPerf.8.gz ./usr/share/man/man1/twrvsc.1.gz; do
  grep -q " $f\$" "$tmp/contents" || fail "the package lacks $f"
done
grep -q '^-rw------- root/root .* ./etc/twrv/registry.reg$' "$tmp/contents" ||
  fail "the settings store is not root's own, mode 0600: $(grep registry.reg "$tmp/contents")"
mkdir "$tmp/control"
dpkg-deb -e "$deb" "$tmp/control"
[ "$(cat "$tmp/control/conffiles")" = "$(printf '/etc/twrv/registry.reg\n/etc/twrv/twRVWebServer.ini\n/etc/pam.d/twrv-rexec\n/etc/init.d/twrv')" ] ||
  fail "conffiles: $(cat "$tmp/control/conffiles")"
depends="$(dpkg-deb -f "$deb" Depends)"
for dep in libc6 libodbc2 libpam0g libcrypt1 libssl3; do
  case "$depends" in *"$dep"*) ;; *) fail "Depends lacks $dep: $depends" ;; esac
done
for script in postinst prerm postrm; do
  [ -x "$tmp/control/$script" ] || fail "no executable $script"
  sh -n "$tmp/control/$script" || fail "$script does not parse"
done
grep -q 'twrvreg keygen' "$tmp/control/postinst" || fail "postinst makes no scramble key"
grep -q 'twRVPerf /unregister' "$tmp/control/prerm" || fail "prerm does not unregister the service"

# 3b. The utility's own package, twrv-config: lintian without errors, its
#     files, its libraries from dpkg-shlibdeps, a valid desktop entry; and
#     no desktop library in the monitor's package.
cfg="$(ls "$tmp"/out/twrv-config_*.deb 2>/dev/null || true)"
[ -n "$cfg" ] || fail "no twrv-config package was built"
lintian --tag-display-limit 0 "$cfg" >"$tmp/lintian-config.log" 2>&1 || true
cat "$tmp/lintian-config.log"
if grep -q '^E: ' "$tmp/lintian-config.log"; then fail "lintian reports errors in twrv-config"; fi
dpkg-deb -c "$cfg" >"$tmp/contents-config"
for f in ./usr/bin/twRVPerfCfg "./usr/share/twrv/help/Tarnwell Ravelin Performance Monitor.htm" \
         ./usr/share/applications/twRVPerfCfg.desktop \
         ./usr/share/icons/hicolor/scalable/apps/twrvperfcfg.svg \
         ./usr/share/man/man1/twRVPerfCfg.1.gz ./usr/share/doc/twrv-config/copyright; do
  grep -qF " $f" "$tmp/contents-config" || fail "twrv-config lacks $f"
done
cfg_depends="$(dpkg-deb -f "$cfg" Depends)"
case "$cfg_depends" in *libwxgtk3.2*) ;; *) fail "twrv-config Depends lacks wxWidgets: $cfg_depends" ;; esac
case "$depends" in *gtk*|*wx*) fail "the monitor's package depends on desktop libraries: $depends" ;; esac
if grep -q 'twRVPerfCfg' "$tmp/contents"; then fail "the monitor's package holds the utility"; fi
mkdir "$tmp/config-root" "$tmp/config-control"
dpkg-deb -x "$cfg" "$tmp/config-root"
dpkg-deb -e "$cfg" "$tmp/config-control"
for script in postinst prerm postrm conffiles; do
  [ ! -e "$tmp/config-control/$script" ] || fail "twrv-config carries the monitor's $script"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$tmp/config-root/usr/share/applications/twRVPerfCfg.desktop" ||
    fail "the desktop entry does not validate"
  grep -qx 'Categories=System;Settings;' "$tmp/config-root/usr/share/applications/twRVPerfCfg.desktop" ||
    fail "the desktop entry's categories"
else
  fail "desktop-file-validate is not installed (scripts/setup.sh installs desktop-file-utils)"
fi
zcat "$tmp/config-root/usr/share/man/man1/twRVPerfCfg.1.gz" | grep -q '^.SH NAME' ||
  fail "the manual page has no NAME section"

# 4. The unpacked monitor on a test instance: the packaged store, pointed at
#    folders of the temporary root, with the pages on a free port.
root="$tmp/root"
dpkg-deb -x "$deb" "$root"
export TWRV_ROOT="$root" TWRV_SCM_BACKEND=builtin
reg="$root/usr/sbin/twrvreg"
key='HKLM\Software\Korvel\Tarnwell Ravelin Performance Monitor\CurrentVersion'
home="$root/var/lib/twrv"
mkdir -p "$home"
"$reg" query "$key" Home | grep -qx /var/lib/twrv || fail "the packaged store names another home"
"$reg" keygen
for v in "Home sz $home" "DataDirectory sz $home/data" "HTMLTargetDirectory sz $home/html" \
         "ImagesDirectory sz $root/usr/share/twrv/images" "EnableWebReports dword 1" \
         "WebSessionLogon dword 3"; do
  read -r name type data <<<"$v"
  "$reg" set "$key" "$name" "$type" "$data" >/dev/null
done
"$reg" --create set "$key\\WebAccess" Address1 sz 127.0.0.1 >/dev/null
"$reg" set "$key\\AlertLogging" PerfDataFile sz "$home/PerformanceLog.csv" >/dev/null
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
sed "s/^Port=.*/Port=$port/" "$root/etc/twrv/twRVWebServer.ini" >"$home/twRVWebServer.ini"
# HTTPS too: the monitor loads its TLS module from the package's lib/twrv.
tls_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1 \
  -keyout "$tmp/web.key" -out "$tmp/web.pem" >/dev/null 2>&1 || fail "openssl could not make a certificate"
"$reg" set "$key" WebServerHTTPSPort dword "$tls_port" >/dev/null
"$reg" set "$key" WebServerCertificateFile sz "$tmp/web.pem" >/dev/null
"$reg" set "$key" WebServerKeyFile sz "$tmp/web.key" >/dev/null

# start_monitor OUT: the unpacked monitor in trace mode until its status page
# answers on the plain port.
start_monitor() {
  setsid "$root/usr/sbin/twRVPerf" /TRACE </dev/null >"$1" 2>&1 &
  mon_pid=$!
  local status=""
  for _ in $(seq 1 300); do
    kill -0 "$mon_pid" 2>/dev/null || { cat "$1" >&2; fail "the monitor ended at start"; }
    status="$(curl -s -o /dev/null -m 2 -w '%{http_code}' --http1.0 "http://127.0.0.1:$port/PerfStatus.htm" || true)"
    [ "$status" = 200 ] && break
    sleep 0.1
  done
  [ "$status" = 200 ] || { cat "$1" >&2; fail "the status page did not answer"; }
}
# stop_monitor OUT: SIGINT, a clean exit, and no error line.
stop_monitor() {
  kill -INT "$mon_pid"
  local rc=0
  wait "$mon_pid" || rc=$?
  mon_pid=""
  cat "$1"
  [ "$rc" = 0 ] || fail "the monitor exited with $rc"
  grep -q 'is now running' "$1" || fail "the monitor did not report running"
}

start_monitor "$tmp/monitor.out"
tls_status="$(curl -s -k -o /dev/null -m 5 -w '%{http_code}' --http1.0 "https://127.0.0.1:$tls_port/PerfStatus.htm" || true)"
[ "$tls_status" = 200 ] || { cat "$tmp/monitor.out" >&2; fail "the HTTPS status page did not answer ($tls_status)"; }
grep -q "$root/usr/lib/twrv/twrv-tls.so" "/proc/$mon_pid/maps" ||
  fail "the monitor did not load the packaged TLS module"
stop_monitor "$tmp/monitor.out"
# The packaged defaults raise no error at start on this machine.
if grep -q -- ' - Error: ' "$tmp/monitor.out"; then fail "errors at start"; fi

# A broken TLS module: one clear line, no HTTPS, and the plain port serves on.
printf 'not a shared object\n' >"$root/usr/lib/twrv/twrv-tls.so"
start_monitor "$tmp/monitor-broken.out"
grep -q "HTTPS is not served: TLS is not available: the TLS module .*twrv-tls.so could not be loaded" \
  "$tmp/monitor-broken.out" || { cat "$tmp/monitor-broken.out" >&2; fail "no log line for the broken module"; }
stop_monitor "$tmp/monitor-broken.out"

# 5. The init script over the built-in service manager: start, status in
#    words with the pid, stop. (Where systemd runs it hands over to systemctl;
#    TWRV_SCM_BACKEND keeps it on the built-in manager here.)
init="$root/etc/init.d/twrv"
export TWRV_PREFIX="$root/usr"
"$init" start >"$tmp/init.out" 2>&1 || { cat "$tmp/init.out" >&2; fail "the init script did not start the monitor"; }
for _ in $(seq 1 300); do
  "$TWRV_PREFIX/bin/twrvsc" status >"$tmp/status.out" 2>&1 && break
  sleep 0.1
done
grep -Eq '^twRVPerformance: running \(process [0-9]+\)$' "$tmp/status.out" ||
  { cat "$tmp/init.out" "$tmp/status.out" >&2; fail "twrvsc status: $(cat "$tmp/status.out")"; }
"$init" status >/dev/null || fail "the init script's status is not 0 while it runs"
"$init" stop >"$tmp/init.out" 2>&1 || { cat "$tmp/init.out" >&2; fail "the init script did not stop the monitor"; }
rc=0; "$init" status >"$tmp/status.out" || rc=$?
[ "$rc" = 3 ] || fail "status after stop: $rc $(cat "$tmp/status.out")"
grep -q 'stopped' "$tmp/status.out" || fail "status after stop: $(cat "$tmp/status.out")"
"$TWRV_PREFIX/sbin/twRVPerf" /unregister >/dev/null 2>&1 || true
echo "package test passed"
