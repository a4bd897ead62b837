#!/usr/bin/env bash
# The real twRVPerfCfg configuring a remote server over ssh, under Xvfb with
# openbox: a throw-away sshd on a free loopback port (host and user keys of
# the test's own, a second instance root as the remote server), the server
# typed into the connect dialog, the remote interval read into the
# Performance page, a new one applied and found in the remote store (and
# not in the local one). Needs root and sshd; leaves no process behind.
#   tests/config/desktop_remote_test.sh BUILD_DIR
set -euo pipefail
DESKTOP_TOOLS="xclip /usr/sbin/sshd ssh ssh-keygen"
[ "$(id -u)" = 0 ] || { echo "SKIP: sshd needs root"; exit 77; }
. "$(dirname "${BASH_SOURCE[0]}")/desktop_lib.sh"

# The remote server: its own instance root and store, reached over sshd.
remote="$tmp/remote"
mkdir -p "$remote/root"
TWRV_ROOT="$remote/root" "$src/scripts/init-instance.sh" "$build" >"$tmp/remote-init.log" 2>&1 ||
  { cat "$tmp/remote-init.log"; fail "remote instance"; }
TWRV_ROOT="$remote/root" "$reg" set "$product" PerfInterval dword 45 >/dev/null
ssh-keygen -q -t ed25519 -N '' -f "$remote/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$remote/user_key"
cp "$remote/user_key.pub" "$remote/authorized_keys"
mkdir -p /run/sshd
ssh_port="$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
cat >"$remote/sshd_config" <<CONF
Port $ssh_port
ListenAddress 127.0.0.1
HostKey $remote/host_key
AuthorizedKeysFile $remote/authorized_keys
PidFile $remote/sshd.pid
StrictModes no
PermitRootLogin yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
SetEnv TWRV_ROOT=$remote/root TWRV_SCM_BACKEND=builtin PATH=$build/src/twRVREG:$build/src/config:/usr/bin:/bin
CONF
/usr/sbin/sshd -D -e -f "$remote/sshd_config" 2>"$tmp/sshd.log" &
started $!
for _ in $(seq 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$ssh_port") 2>/dev/null && break
  sleep 0.05
done
export TWRV_REMOTE_SHELL="ssh -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o IdentitiesOnly=yes -i $remote/user_key -p $ssh_port -o ControlMaster=auto -o ControlPath=$remote/cm -o ControlPersist=60"
export TWRV_REMOTE_TWRVREG="$reg" TWRV_REMOTE_TWRVSC="$build/src/config/twrvsc"
on_exit="ssh -o ControlPath=$remote/cm -O exit 127.0.0.1 >/dev/null 2>&1 || true"

# The server typed into the connect dialog.
"$build/src/config/twRVPerfCfg" >"$tmp/utility.out" 2>&1 &
utility=$!
started $utility
connect="$(window '^Tarnwell Ravelin Monitors$')" || fail "no connect dialog"
xdotool windowactivate --sync "$connect"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 10 127.0.0.1
xdotool key --clearmodifiers Return
sheet="$(window '^Tarnwell Ravelin Configuration Utility on 127.0.0.1$')" || fail "no sheet for 127.0.0.1"
xdotool windowactivate --sync "$sheet"
shot "$sheet" utility-remote

# The interval is the remote server's; a new one goes there.
[ "$(box_text "$sheet" 270 66)" = "45" ] || fail "the interval is not the remote 45: $(box_text "$sheet" 270 66)"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 10 60
click "$sheet" 648 655
ask="$(window '^Apply Changes Now$')" || fail "no restart question after Apply"
xdotool windowactivate --sync "$ask" key --clearmodifiers Escape
gone '^Apply Changes Now$' || fail "the restart question stayed"
remote_interval="$(TWRV_ROOT="$remote/root" "$reg" query "$product" PerfInterval | tr -d '\r')"
[ "$remote_interval" = 60 ] || fail "the remote interval is $remote_interval"
local_interval="$("$reg" query "$product" PerfInterval 2>/dev/null | tr -d '\r' || true)"
[ "$local_interval" != 60 ] || fail "the local store was written"
ok_sheet
echo "PASS"
