#!/bin/sh
# Runs the real-account tests of the remote command page (the test binary and
# its arguments follow). As root they create throw-away accounts and use the
# system's PAM stack. Without root they run under pam_wrapper: the account is
# the user running the tests, with a password made for this run alone and
# checked by pam_matrix.
set -eu
if [ "$(id -u)" -eq 0 ]; then exec "$@"; fi
lib=""
for d in /usr/lib/*-linux-gnu /usr/lib; do
  if [ -e "$d/libpam_wrapper.so" ]; then lib="$d"; break; fi
done
if [ -z "$lib" ]; then
  echo "account_test: libpam-wrapper is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
user="$(id -un)"
password="pw$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
# pam_matrix reads the first entry of a user only: one password file a service.
for service in twrv-rexec login; do
  echo "$user:$password:$service" > "$dir/passdb-$service"
  matrix="$lib/pam_wrapper/pam_matrix.so passdb=$dir/passdb-$service"
  printf 'auth required %s\naccount required %s\n' "$matrix" "$matrix" > "$dir/$service"
done
LD_PRELOAD="$lib/libpam_wrapper.so" PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR="$dir" \
  TWRV_TEST_ACCOUNT="$user" TWRV_TEST_PASSWORD="$password" "$@"
