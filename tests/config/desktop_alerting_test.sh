#!/usr/bin/env bash
# The Alerting page of the real twRVPerfCfg as an administrator meets it,
# under Xvfb with openbox, driven with xdotool: a new e-mail administrator
# with levels and a Monday/Friday HH:mm schedule typed into the dialog, the
# same administrator edited again, the default mail server typed on the
# page, the administrator's test e-mail received by a local SMTP server, and
# the test run of each kind of alert-engine file against a local peer: a
# batch file and a script (their output files), SysLog (a UDP socket), SMTP
# (the SMTP server) and HTTP (a recording HTTP server). Apply stores what
# the dialogs showed. Screenshots go to TWRV_SCREENSHOT_DIR when it is set.
# Leaves no process behind.
#   tests/config/desktop_alerting_test.sh BUILD_DIR
set -euo pipefail
DESKTOP_TOOLS="xclip /usr/bin/python3"
. "$(dirname "${BASH_SOURCE[0]}")/desktop_lib.sh"
contacts="$product\\Contacts"
engine="$product\\AlertEngine"

# The peers, each on a free loopback port it prints.
peer_port() {
  for _ in $(seq 200); do
    sed -n 's/^PORT \([0-9]*\)$/\1/p' "$1" 2>/dev/null | grep . && return 0
    sleep 0.05
  done
  fail "no port from $1"
}
mkdir -p "$tmp/mail" "$tmp/http" "$tmp/out"
# The servers end at the end of their input: a pipe held open by this shell.
mkfifo "$tmp/hold"
exec 7<>"$tmp/hold"
/usr/bin/python3 "$src/tests/net/smtp_sink.py" "$tmp/mail" >"$tmp/smtp.port" 2>"$tmp/smtp.err" <&7 &
started $!
/usr/bin/python3 "$src/tests/net/http_recorder.py" "$tmp/http" >"$tmp/http.port" 2>"$tmp/http.err" <&7 &
started $!
/usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print("PORT %d" % s.getsockname()[1], flush=True)
while True:
    data = s.recv(65536)
    with open(sys.argv[1], "ab") as f:
        f.write(data + b"\n")
' "$tmp/out/syslog.txt" >"$tmp/syslog.port" &
started $!
smtp_port="$(peer_port "$tmp/smtp.port")"
http_port="$(peer_port "$tmp/http.port")"
syslog_port="$(peer_port "$tmp/syslog.port")"

# One alert-engine file of each kind, stored as an administrator's earlier
# session left them (all levels).
files="$tmp/engine"
mkdir -p "$files"
printf 'echo "<$$ERROR>" >%s/batch.txt\n' "$tmp/out" >"$files/batch.sh"
printf 'open("%s/script.txt", "w").write("<$$TITLE>")\n' "$tmp/out" >"$files/script.py"
printf 'RV-Server: 127.0.0.1\nRV-Port: %s\n<$$ERROR> on <$$SERVER>\n' "$syslog_port" >"$files/syslog.txt"
printf 'RV-Server: 127.0.0.1\nRV-Port: %s\nRV-SendFrom: monitor@example.test\nRV-SendTo: pager@example.test\nRV-Subject: <$$TITLE>\nEngine mail <$$ERROR>\n' \
  "$smtp_port" >"$files/smtp.txt"
printf 'RV-HTTPServer: 127.0.0.1\nRV-Port: %s\nRV-URL: /notify\nRV-Method: GET\nRV-Param: text=engine\nRV-HTTPResult: 200\nRV-SuccessText: OK\n' \
  "$http_port" >"$files/http.txt"
for kind in CMD:batch.sh VB:script.py SYSLOG:syslog.txt SMTP:smtp.txt HTTP:http.txt; do
  "$reg" --create set "$engine" "SCRIPT${kind%%:*}1" sz "$files/${kind#*:}" >/dev/null
  "$reg" set "$engine" "SCRIPT${kind%%:*}LEVEL1" dword 31 >/dev/null
done

open_sheet
page alerting

# A new e-mail administrator: levels 1 and 3 (Ctrl adds to the selection),
# notified on Mondays and Fridays from 08:30 to 17:30.
click "$sheet" 828 89
dlg="$(window '^Notify a New Administrator$')" || fail "no administrator dialog"
xdotool type --delay 10 'ops@example.test'
click "$dlg" 60 207
xdotool mousemove --window "$dlg" 60 253 keydown ctrl click 1 keyup ctrl
click "$dlg" 264 223
click "$dlg" 265 252
xdotool key Home 0 8 3 0
click "$dlg" 370 252
xdotool key Home 1 7 3 0
click "$dlg" 320 280
click "$dlg" 576 280
[ "$(box_text "$dlg" 286 252)" = "08:30" ] || fail "the start time box does not show 08:30"
shot "$dlg" add-administrator
click "$dlg" 608 377
gone '^Notify a New Administrator$' || fail "the administrator dialog did not take OK"

# Edited again (a double-click on its row): the dialog shows the schedule;
# the end time goes up an hour with the Up key.
click "$sheet" 200 108
xdotool click --repeat 2 --delay 80 1
dlg="$(window '^Notify a New Administrator$')" || fail "no dialog for the edit"
[ "$(box_text "$dlg" 286 252)" = "08:30" ] || fail "the edit does not show the start time"
click "$dlg" 370 252
xdotool key Home Up
[ "$(box_text "$dlg" 390 252)" = "18:30" ] || fail "Up did not step the end hour"
click "$dlg" 608 377
gone '^Notify a New Administrator$' || fail "the edit did not take OK"

# The default mail server, typed on the page.
click "$sheet" 465 242
xdotool type --delay 10 127.0.0.1
click "$sheet" 837 242
xdotool key ctrl+a
xdotool type --delay 10 "$smtp_port"
click "$sheet" 465 273
xdotool type --delay 10 monitor@example.test

# The administrator's test: the e-mail arrives.
click "$sheet" 200 108
click "$sheet" 828 200
test_dlg="$(window '^Test Alert Notification$')" || fail "no notification test dialog"
await_text "$tmp/mail/*.eml" "TO ops@example.test" || fail "the test e-mail did not arrive"
grep -qF "*** Test Notification Message ***" "$tmp"/mail/*.eml || fail "the test e-mail has no test text"
shot "$test_dlg" test-notification
xdotool windowactivate --sync "$test_dlg" key --clearmodifiers Return
gone '^Test Alert Notification$' || fail "the test dialog did not close"

# Each alert-engine file's test run (the list shows the kinds in the reverse
# of their reading order: SMTP, HTTP, SYSLOG, VBSCRIPT, BATCH).
rm -f "$tmp"/mail/*.eml
engine_test() {  # ROW FILE TEXT
  click "$sheet" 200 $((395 + 23 * $1))
  click "$sheet" 828 487
  local d
  d="$(window '^Test Alert Engine File or Script$')" || fail "no engine test dialog for row $1"
  await_text "$2" "$3" || fail "the engine test of row $1 did not reach its peer ($3)"
  [ "$1" = 0 ] && shot "$d" test-dialog-engine
  xdotool windowactivate --sync "$d" key --clearmodifiers Return
  gone '^Test Alert Engine File or Script$' || fail "the engine test dialog did not close"
}
engine_test 0 "$tmp/mail/*.eml" "TO pager@example.test"
engine_test 1 "$tmp/http/*.txt" "GET /notify?text=engine"
engine_test 2 "$tmp/out/syslog.txt" "*** Test Message *** on [Server Name]"
engine_test 3 "$tmp/out/script.txt" "*** Test Title ***"
engine_test 4 "$tmp/out/batch.txt" "*** Test Message ***"

# Apply, and no restart now: the store holds what the dialogs showed.
click "$sheet" 648 655
ask="$(window '^Apply Changes Now$')" || fail "no restart question after Apply"
xdotool windowactivate --sync "$ask" key --clearmodifiers Escape
gone '^Apply Changes Now$' || fail "the restart question stayed"
stored() { "$reg" query "$contacts" "$1" | tr -d '\r'; }
for want in "EMAIL1:ops@example.test" "EMAILLEVEL1:5" "EMAILMASK1:0100010" \
            "EMAILSTARTTIME1:08:30" "EMAILENDTIME1:18:30" "E-Mail Server:127.0.0.1" \
            "Sender:monitor@example.test"; do
  [ "$(stored "${want%%:*}")" = "${want#*:}" ] || fail "${want%%:*} is not ${want#*:}: $(stored "${want%%:*}")"
done
ok_sheet
echo "PASS"
