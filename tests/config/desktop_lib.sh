# Shared by the desktop tests: a temporary folder, an Xvfb of the test's own
# with openbox, an instance of the monitor's store, and helpers that find
# windows by title, click inside them and read a text box through the
# clipboard. Every process started through `started` is stopped on exit,
# whatever the path. Sourced, never run.
#   . desktop_lib.sh BUILD_DIR  (sets build, src, tmp, DISPLAY, TWRV_ROOT)
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
for tool in Xvfb openbox xdotool xdg-open ${DESKTOP_TOOLS:-}; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh)"; exit 77; }
done
tmp="$(mktemp -d /tmp/twrv-desktop-XXXXXX)"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[$i]}" 2>/dev/null || true
    wait "${pids[$i]}" 2>/dev/null || true
  done
  [ -n "${on_exit:-}" ] && eval "$on_exit"
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$tmp/utility.out" ] && tail -n 20 "$tmp/utility.out" >&2
  # The screen as it stood, for whoever looks into the failure.
  if [ -n "${TWRV_FAILURE_SHOT:-}" ] && command -v xwd >/dev/null; then
    xwd -silent -root | convert xwd:- "$TWRV_FAILURE_SHOT" 2>/dev/null || true
  fi
  exit 1
}
started() { pids+=("$1"); }

# The display, picked by the server itself, and the window manager.
exec 5>"$tmp/display"
Xvfb -displayfd 5 -nolisten tcp -screen 0 1280x1024x24 >"$tmp/xvfb.log" 2>&1 &
started $!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
[ -s "$tmp/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$tmp/display")"
mkdir -p "$tmp/home"
HOME="$tmp/home" openbox >"$tmp/openbox.log" 2>&1 &
started $!

# The instance: its own root, store and logs.
export TWRV_ROOT="$tmp/root" TWRV_SCM_BACKEND=builtin HOME="$tmp/home"
"$src/scripts/init-instance.sh" "$build" >"$tmp/init.log" 2>&1 || { cat "$tmp/init.log"; fail "instance"; }
reg="$build/src/twRVREG/twrvreg"
product='HKLM\Software\Korvel\Tarnwell Ravelin Performance Monitor\CurrentVersion'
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
# Waits until no window has that title.
gone() {
  for _ in $(seq 200); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.05
  done
  return 1
}
# Waits (up to 10 s) for a file to exist and hold a text.
await_text() {
  for _ in $(seq 200); do
    grep -rqF -- "$2" $1 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
# A click at a point of a window's client area (the layout of this build
# under openbox at 1280x1024; the screenshots show it).
click() {
  xdotool mousemove --window "$1" "$2" "$3" click "${4:-1}"
  sleep 0.15
}
# The text of the box at that point: selected and copied to the clipboard.
box_text() {
  click "$1" "$2" "$3"
  xdotool key --clearmodifiers ctrl+a ctrl+c
  sleep 0.15
  xclip -o -selection clipboard 2>/dev/null || true
}
shot() {
  [ -n "${TWRV_SCREENSHOT_DIR:-}" ] || return 0
  command -v xwd >/dev/null || return 0
  sleep 0.3  # the last repaint
  xwd -silent -id "$1" >"$tmp/$2.xwd" || return 0
  if command -v convert >/dev/null; then convert "$tmp/$2.xwd" "$TWRV_SCREENSHOT_DIR/$2.png"; fi
}
# Starts the utility (arguments passed on) and takes the connect dialog's
# default; prints nothing, sets `utility` and `sheet`.
open_sheet() {
  "$build/src/config/twRVPerfCfg" "$@" >"$tmp/utility.out" 2>&1 &
  utility=$!
  started $utility
  if [ $# -eq 0 ]; then
    connect="$(window '^Tarnwell Ravelin Monitors$')" || fail "no connect dialog"
    xdotool windowactivate --sync "$connect" key --clearmodifiers Return
  fi
  sheet="$(window '^Tarnwell Ravelin Configuration Utility - ')" || fail "no sheet"
  xdotool windowactivate --sync "$sheet"
}
# The sheet's tabs, by index.
page() {
  local x
  case "$1" in performance) x=69 ;; logging) x=168 ;; alerting) x=251 ;; settings) x=335 ;; esac
  click "$sheet" "$x" 25
}
# Escape on the sheet and the utility's end.
close_sheet() {
  xdotool windowactivate --sync "$sheet" key --clearmodifiers Escape
  for _ in $(seq 200); do kill -0 "$utility" 2>/dev/null || return 0; sleep 0.05; done
  fail "the utility did not end after Cancel"
}
# OK on the sheet (after Apply it writes nothing more) and the utility's end.
ok_sheet() {
  click "$sheet" 830 655
  for _ in $(seq 200); do kill -0 "$utility" 2>/dev/null || return 0; sleep 0.05; done
  fail "the utility did not end after OK"
}
