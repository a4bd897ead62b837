#!/usr/bin/env bash
# The sheet's Reports button of the real twRVPerfCfg, under Xvfb with
# openbox, driven with xdotool: greyed and starting nothing while the
# monitor is stopped; the real monitor of the test's instance started with
# the utility's own Start button (the built-in service manager); Reports in
# colour once the utility shows the monitor running, and a click on it
# opening the monitor's report address (http://localhost:PORT, the port the
# monitor publishes) with a stand-in opener on PATH; Stop, and Reports greyed
# again. The button states are read from screenshots of the button row.
# Screenshots go to TWRV_SCREENSHOT_DIR when it is set. Leaves no process
# behind, the monitor included.
#   tests/config/desktop_reports_test.sh BUILD_DIR
set -euo pipefail
DESKTOP_TOOLS="xwd convert"
. "$(dirname "${BASH_SOURCE[0]}")/desktop_lib.sh"
twrvsc="$build/src/config/twrvsc"

# The monitor runs detached from this shell (the service manager starts it
# in a session of its own): stopped through the manager on every exit path
# and waited for until its process is gone (the manager may read it as
# stopped while it still finishes), killed if it outlives the wait.
status() { "$twrvsc" status 2>&1 || true; }
monitor_pid=""
stop_monitor() {
  [ -n "$monitor_pid" ] || monitor_pid="$(status | sed -n 's/.*(process \([0-9]*\)).*/\1/p')"
  "$twrvsc" stop >/dev/null 2>&1 || true
  [ -n "$monitor_pid" ] || return 0
  for _ in $(seq 200); do
    kill -0 "$monitor_pid" 2>/dev/null || return 0
    sleep 0.05
  done
  kill -KILL "$monitor_pid" 2>/dev/null || true
}
on_exit="stop_monitor"

# The monitor's web server on a free loopback port, and the monitor
# registered with the instance's built-in manager.
port="$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
sed -i "s/^Port=.*/Port=$port/" "$TWRV_ROOT/var/lib/twrv/twRVWebServer.ini"
"$build/src/service/twRVPerf" /register >"$tmp/register.log" 2>&1 || { cat "$tmp/register.log"; fail "register"; }

# A stand-in opener, found first along PATH.
mkdir -p "$tmp/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s/opened.txt"\n' "$tmp" >"$tmp/bin/xdg-open"
chmod +x "$tmp/bin/xdg-open"
export PATH="$tmp/bin:$PATH"
open_sheet

# The icon buttons sit in a row at the bottom left of the client area:
# 25x23, 6 from the left and 7 above the bottom, each next one 31 further.
height="$(xdotool getwindowgeometry "$sheet" | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p')"
row_y=$((height - 30))
reports_x=18 startstop_x=49 icon_y=$((row_y + 11))
# Screenshots of the button row: the coloured pixels of the Reports button
# (a greyed picture has none, the toolkit's faint dimming of a coloured one
# leaves some; the theme's greys stay under the bound) and the
# red ones of the Stop picture on the Start/Stop button.
button_pixels() {  # LEFT FX
  xwd -silent -id "$sheet" >"$tmp/sheet.xwd" 2>>"$tmp/xwd.err" || { echo -1; return 0; }
  convert "$tmp/sheet.xwd" -crop "25x23+$1+$row_y" +repage -alpha off -colorspace sRGB \
    -fx "$2" -format '%[fx:round(mean*w*h)]' info:
}
reports_colour() { button_pixels 6 'max(max(r,g),b) - min(min(r,g),b) > 0.07'; }
stop_red() { button_pixels 37 'r > 0.6 && g < 0.3 && b < 0.3'; }
# Waits (up to 10 s) until the Reports button shows colour or not and the
# Start/Stop button shows Stop or Start.
await_buttons() {  # running|stopped
  local want="$1" colour red
  for _ in $(seq 100); do
    colour="$(reports_colour)" red="$(stop_red)"
    if [ "$want" = running ]; then [ "$colour" -ge 20 ] && [ "$red" -ge 20 ] && return 0
    else [ "$colour" -le 2 ] && [ "$red" -eq 0 ] && return 0; fi
    sleep 0.1
  done
  fail "the buttons do not show the monitor $want (coloured pixels on Reports: $colour, red on Start/Stop: $red)"
}

# Stopped: Reports is greyed, and a click on it starts nothing.
await_buttons stopped
click "$sheet" "$reports_x" "$icon_y"

# Start: the utility shows the monitor running, and the monitor listens.
click "$sheet" "$startstop_x" "$icon_y"
await_buttons running
for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
[[ "$(status)" == *running* ]] || fail "the monitor is not running: $(status)"
monitor_pid="$(status | sed -n 's/.*(process \([0-9]*\)).*/\1/p')"
[ -n "$monitor_pid" ] || fail "no process holds the monitor's lock: $(status)"
xdotool mousemove --window "$sheet" 600 40  # no tooltip in the picture
shot "$sheet" utility-reports

# Reports opens the monitor's report pages, once.
click "$sheet" "$reports_x" "$icon_y"
await_text "$tmp/opened.txt" "http://" || fail "Reports started no opener"
[ "$(cat "$tmp/opened.txt")" = "http://localhost:$port" ] ||
  fail "Reports opened '$(cat "$tmp/opened.txt")', not http://localhost:$port"

# Stop: the monitor ends and Reports is greyed again.
click "$sheet" "$startstop_x" "$icon_y"
await_buttons stopped
for _ in $(seq 200); do [[ "$(status)" == *stopped* ]] && break; sleep 0.05; done
[[ "$(status)" == *stopped* ]] || fail "the monitor did not stop: $(status)"
for _ in $(seq 200); do kill -0 "$monitor_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$monitor_pid" 2>/dev/null && fail "the monitor's process $monitor_pid outlived its stop"
[ "$(wc -l <"$tmp/opened.txt")" -eq 1 ] || fail "the opener was started $(wc -l <"$tmp/opened.txt") times"
close_sheet
echo "PASS"
