#!/usr/bin/env bash
# The utility as an administrator meets it: the real twRVPerfCfg on an
# instance of its own, under an Xvfb of the test's own with a window manager
# (openbox), driven with xdotool through the keyboard and the mouse: the
# connect dialog's OK, the sheet, Help with the system's real xdg-open on a
# machine with no browser (a clear message), and Escape, which closes the
# unchanged sheet without a question and ends the utility. Screenshots of the windows go to
# TWRV_SCREENSHOT_DIR when it is set (xwd, converted when ImageMagick is
# there). Leaves no process behind.
#   tests/config/desktop_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:?usage: desktop_test.sh BUILD_DIR}" && pwd)"
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
for tool in Xvfb openbox xdotool xdg-open; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh)"; exit 77; }
done
tmp="$(mktemp -d /tmp/twrv-desktop-XXXXXX)"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[$i]}" 2>/dev/null || true
    wait "${pids[$i]}" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The display, picked by the server itself, and the window manager.
exec 5>"$tmp/display"
Xvfb -displayfd 5 -nolisten tcp -screen 0 1280x1024x24 >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
[ -s "$tmp/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$tmp/display")"
HOME="$tmp/home" openbox >"$tmp/openbox.log" 2>&1 &
pids+=($!)
mkdir -p "$tmp/home"

# The instance: its own root, store and logs.
export TWRV_ROOT="$tmp/root" TWRV_SCM_BACKEND=builtin HOME="$tmp/home"
"$src/scripts/init-instance.sh" "$build" >"$tmp/init.log" 2>&1 || { cat "$tmp/init.log"; fail "instance"; }
unset VISUAL EDITOR BROWSER
# No browser on this machine: xdg-open finds none (a desktop-less session).
export XDG_CURRENT_DESKTOP="" DE=""

# Waits for a window whose title matches, prints its id.
window() {
  local id=""
  for _ in $(seq 200); do
    id="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true)"
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.05
  done
  return 1
}
shot() {
  [ -n "${TWRV_SCREENSHOT_DIR:-}" ] || return 0
  command -v xwd >/dev/null || return 0
  xwd -silent -id "$1" >"$tmp/$2.xwd" || return 0
  if command -v convert >/dev/null; then convert "$tmp/$2.xwd" "$TWRV_SCREENSHOT_DIR/$2.png"; fi
}

"$build/src/config/twRVPerfCfg" >"$tmp/utility.out" 2>&1 &
utility=$!
pids+=($utility)
connect="$(window '^Tarnwell Ravelin Monitors$')" || fail "no connect dialog"
xdotool windowactivate --sync "$connect" key --clearmodifiers Return
sheet="$(window '^Tarnwell Ravelin Configuration Utility - Local Machine$')" || fail "no sheet"
xdotool windowactivate --sync "$sheet"
shot "$sheet" utility-sheet-wm

# The sheet fits its title: the window manager gives it at least that width.
width="$(xdotool getwindowgeometry "$sheet" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')"
[ "${width:-0}" -ge 500 ] || fail "the sheet is $width pixels wide"

# Help (Alt+H, the Help button's mnemonic): the real xdg-open runs, finds
# no browser and fails; the administrator is told why.
xdotool key --clearmodifiers alt+h || true
help_box="$(window '^Tarnwell$')" || {
  # The button itself, for a toolkit where F1 is not bound.
  fail "Help did not say that nothing could open the page"
}
shot "$help_box" utility-help-refused
xdotool windowactivate --sync "$help_box" key --clearmodifiers Return
for _ in $(seq 100); do xdotool search --onlyvisible --name '^Tarnwell$' >/dev/null 2>&1 || break; sleep 0.05; done
grep -q "xdg-open ended without opening anything" "$TWRV_ROOT/var/log/twrv/"*.LOG 2>/dev/null ||
  grep -rq "xdg-open ended without opening anything" "$TWRV_ROOT/var/log/twrv/" ||
  fail "the failed opener is not in the utility's log"

# Escape on the unchanged sheet: no question, the utility ends.
xdotool windowactivate --sync "$sheet" key --clearmodifiers Escape
for _ in $(seq 200); do kill -0 "$utility" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$utility" 2>/dev/null; then fail "the utility did not end after Cancel"; fi
echo "PASS"
