#!/usr/bin/env bash
# Installs the PAM service of the remote command page as /etc/pam.d/twrv-rexec
# unless a file of that name is there already (an administrator's own stack
# is kept). Without it the monitor uses the system's "login" stack.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="${PAM_DIR:-/etc/pam.d}/twrv-rexec"
[ -e "$target" ] && exit 0
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO install -m 0644 "$root/share/pam/twrv-rexec" "$target"
echo "install-pam: wrote $target"
