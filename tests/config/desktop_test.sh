#!/usr/bin/env bash
# The utility as an administrator meets it: the real twRVPerfCfg on an
# instance of its own, under an Xvfb of the test's own with a window manager
# (openbox), driven with xdotool through the keyboard and the mouse: the
# connect dialog's OK, the sheet; the counter browser, where typing narrows
# the tree, space never chooses and Enter does; Display Log File and Help
# with a stand-in opener on PATH (it records what it was asked to open);
# Help with the system's real xdg-open on a machine with no browser (a
# clear message); and Escape, which closes the unchanged sheet
# without a question and ends the utility. Screenshots go to
# TWRV_SCREENSHOT_DIR when it is set. Leaves no process behind.
#   tests/config/desktop_test.sh BUILD_DIR
set -euo pipefail
DESKTOP_TOOLS="xclip"
. "$(dirname "${BASH_SOURCE[0]}")/desktop_lib.sh"

# A stand-in opener, found first along PATH for the first run.
mkdir -p "$tmp/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s/opened.txt"\n' "$tmp" >"$tmp/bin/xdg-open"
chmod +x "$tmp/bin/xdg-open"
real_path="$PATH"
export PATH="$tmp/bin:$PATH"
open_sheet
shot "$sheet" utility-sheet-wm

# The sheet fits its title: the window manager gives it at least that width.
width="$(xdotool getwindowgeometry "$sheet" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')"
[ "${width:-0}" -ge 500 ] || fail "the sheet is $width pixels wide"

# Display Log File opens the alert log, Help the help page at the page's
# place (Reports is enabled only while the monitor runs).
data="$("$reg" query "$product" DataDirectory | tr -d '\r')"
click "$sheet" 80 660
await_text "$tmp/opened.txt" "$data/AlertLog.txt" || fail "Display Log File did not open the alert log"
click "$sheet" 147 655
await_text "$tmp/opened.txt" "Performance Monitor.htm#" || fail "Help did not open the help page"
[ "$(wc -l <"$tmp/opened.txt")" -eq 2 ] || fail "the opener was started $(wc -l <"$tmp/opened.txt") times"

# The counter browser (Add ..., then Click Here ...): the filter narrows as
# one types; space on a counter leaves the browser open; Enter chooses.
click "$sheet" 828 104
counter="$(window '^Add Custom Performance Counter$')" || fail "no counter dialog"
click "$counter" 68 410
browser="$(window '^Please Select the Counter You Wish to Add$')" || fail "no counter browser"
xdotool type --delay 10 'available'
sleep 0.5
click "$browser" 110 114
xdotool key space
sleep 0.5
xdotool search --onlyvisible --name '^Please Select the Counter You Wish to Add$' >/dev/null ||
  fail "space chose a counter"
shot "$browser" utility-counter-browser
xdotool key Return
gone '^Please Select the Counter You Wish to Add$' || fail "Enter did not choose the counter"
[ "$(box_text "$counter" 360 89)" = "Memory" ] || fail "the object is not Memory"
[ "$(box_text "$counter" 360 122)" = "Available Bytes" ] || fail "the counter is not Available Bytes"
click "$counter" 356 464
gone '^Add Custom Performance Counter$' || fail "Cancel did not close the counter dialog"

# The system's real xdg-open on a machine without a browser: Help (Alt+H,
# the Help button's mnemonic) tells why nothing opened.
export PATH="$real_path"
close_sheet
open_sheet
xdotool key --clearmodifiers alt+h || true
help_box="$(window '^Tarnwell$')" || fail "Help did not say that nothing could open the page"
shot "$help_box" utility-help-refused
xdotool windowactivate --sync "$help_box" key --clearmodifiers Return
gone '^Tarnwell$' || fail "the message stayed"
grep -rq "xdg-open ended without opening anything" "$TWRV_ROOT/var/log/twrv/" ||
  fail "the failed opener is not in the utility's log"

# Escape on the unchanged sheet: no question, the utility ends.
close_sheet
echo "PASS"
