#!/usr/bin/env bash
# The Windows package end to end: the installer runs silently into a fresh wine prefix, and the
# installed mireluneBOT.exe runs with Qt's real "windows" platform plugin on an Xvfb display, driven
# by real key presses and clicks (xdotool) and read back through the real clipboard (xclip):
#   - its window, titled "MireluneBOT", comes up at 1011x699 at 96 dpi;
#   - it signs in through the cover against the native local account server and downloads the
#     account's scripts into %APPDATA%\MireluneBOT\scripts with CR LF line ends;
#   - a script plays to "[exit 0]", a longer one is stopped ("[exit 1]") and leaves no process;
#   - closing the window ends the program with status 0;
#   - with wine's display DPI at 144 (LogPixels) the window comes up at 1320x912;
#   - the uninstaller removes the program and leaves the settings folder.
# No Python for Windows can be had here: a small stand-in interpreter built with mingw
# (python_standin.cpp) is placed as runtime\python.exe. Screenshots at 96 and 144 dpi are left in
# <out dir>.
# usage: installed_under_wine.sh <installer> <python stand-in> <native devserver> <key> <out dir>
set -euo pipefail
installer="$1" standin="$2" devserver="$3" key="$4" out="$5"
[ -f "$installer" ] || { echo "FAIL: no installer at $installer"; exit 1; }
[ -x "$devserver" ] || { echo "FAIL: no native devserver at $devserver (build the ci preset)"; exit 1; }
mkdir -p "$out"

work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
pids=()
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  [ -n "${DISPLAY:-}" ] && shot "$out/failure.png" || true
  exit 1
}
step() { echo "-- $*"; }
# until SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds, at most SECONDS.
until_ok() {
  local limit=$(( $1 * 5 )); shift
  for _ in $(seq "$limit"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; done
  return 1
}

# The display: a fresh Xvfb, no window manager (wine draws the frame itself).
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 2200x1400x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
until_ok 10 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

# A screenshot of the whole screen as PNG (xwd's dump, converted by Pillow).
shot() {
  xwd -root -silent >"$work/shot.xwd" || return 1
  /usr/bin/python3 - "$work/shot.xwd" "$1" <<'EOF'
import struct, sys
from PIL import Image
data = open(sys.argv[1], "rb").read()
header_size, = struct.unpack(">I", data[:4])
fields = struct.unpack(">25I", data[:100])
width, height, bpp, bpl, ncolors = fields[4], fields[5], fields[11], fields[12], fields[19]
pixels = data[header_size + ncolors * 12:]
mode = "BGR" if bpp == 24 else "BGRX"
Image.frombuffer("RGB", (width, height), pixels, "raw", mode, bpl, 1).save(sys.argv[2])
EOF
}

# The account server the package was built for: the local one on its fixed port.
"$devserver" serve --port 54321 --db "$work/dev.sqlite" --anon-key "$key" >"$work/server.out" 2>&1 &
pids+=($!)
until_ok 10 grep -q "listening on" "$work/server.out" || fail "devserver: $(cat "$work/server.out")"

step "creating the wine prefix"
"$wine" wineboot.exe --init >/dev/null 2>&1 || true
"$wineserver" -w
winpath() { "$wine" winepath.exe -u "$1" 2>/dev/null | tr -d '\r'; }
env_of() { "$wine" cmd.exe /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
appdata=$(winpath "$(env_of APPDATA)")
inst=$(winpath "$(env_of LOCALAPPDATA)\\Programs\\MireluneBOT")
settings="$appdata/MireluneBOT"
[ -n "$appdata" ] && [ -n "$inst" ] || fail "no APPDATA / LOCALAPPDATA under wine"

step "installing $(basename "$installer") silently"
start=$SECONDS
"$wine" "$installer" /S || fail "the installer exited with $?"
"$wineserver" -w
echo "installed in $((SECONDS - start)) s into $inst"
for f in mireluneBOT.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll logo.png \
         fonts/Sora-SemiBold.ttf fonts/Sora-Bold.ttf runtime/README.txt Uninstall.exe; do
  [ -f "$inst/$f" ] || fail "the installer did not place $f"
done
find "$WINEPREFIX/drive_c" -iname 'MireluneBOT.lnk' | grep -q . || fail "no Start-menu shortcut"
cp "$standin" "$inst/runtime/python.exe"

launcher_pid=""
start_launcher() {
  "$wine" "$inst/mireluneBOT.exe" >"$work/launcher.out" 2>&1 &
  launcher_pid=$!
  until_ok 60 xdotool search --onlyvisible --name '^MireluneBOT$' || fail "no window titled MireluneBOT"
  wid=$(xdotool search --onlyvisible --name '^MireluneBOT$' | head -n1)
  sleep 2  # the first frame and the cards' faces
}
window_size() { xdotool getwindowgeometry "$wid" | sed -n 's/.*Geometry: //p'; }
focus() { xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"; }
keys() { focus; xdotool key --delay 60 "$@"; }
type_text() { focus; xdotool type --delay 40 "$1"; }
# The log's text, through the clipboard: a click into the log, Ctrl+A, Ctrl+C.
log_text() {
  xdotool mousemove --window "$wid" "$log_x" "$log_y" click 1
  keys ctrl+a ctrl+c
  sleep 0.3
  xclip -o -selection clipboard 2>/dev/null | tr -d '\r'
}
log_has() { log_text | grep -qF -- "$1"; }
close_launcher() {
  keys alt+F4
  local rc=0
  wait "$launcher_pid" || rc=$?
  [ "$rc" -eq 0 ] || fail "mireluneBOT.exe exited with status $rc: $(cat "$work/launcher.out")"
}

step "starting the installed launcher at 96 dpi"
start_launcher
size=$(window_size)
[ "$size" = "1011x699" ] || fail "window is $size at 96 dpi, not 1011x699"
shot "$out/cover-96dpi.png"

step "signing in through the cover"
keys Tab
type_text "demo@mirelune.test"
keys Return
type_text "demo-password"
keys Return
scripts_in_cache() { [ "$(find "$settings/scripts/bots" -name '*.py' 2>/dev/null | wc -l)" -ge 12 ]; }
until_ok 60 scripts_in_cache || fail "the account's scripts were not downloaded into $settings/scripts/bots"
for f in "$settings"/scripts/bots/*.py; do
  lines=$(wc -l <"$f") crlf=$(grep -c $'\r$' "$f" || true)
  [ "$lines" -gt 0 ] && [ "$crlf" -eq "$lines" ] || fail "$(basename "$f"): $crlf of $lines lines end in CR LF"
done
sleep 2
shot "$out/window-96dpi.png"

# Where the controls are at 96 dpi, in the window's own pixels: the play/stop button of the
# script card and a point inside the log.
play_x=172 play_y=222 log_x=500 log_y=580
printf '5 200\n' >"$inst/runtime/standin.txt"

step "playing a script"
xdotool mousemove --window "$wid" "$play_x" "$play_y" click 1
until_ok 30 log_has "[exit 0]" || fail "no [exit 0] in the log: $(log_text)"
text=$(log_text)
echo "$text"
for want in '$ agility.py' 'stand-in running agility.py' 'options: --course canifis --safety safety' \
            'stand-in step 5/5' 'stand-in finished' '[exit 0]'; do
  grep -qxF -- "$want" <<<"$text" || fail "the log lacks the line '$want'"
done

step "stopping a longer run with the stop button"
printf '600 200\n' >"$inst/runtime/standin.txt"
xdotool mousemove --window "$wid" "$play_x" "$play_y" click 1
until_ok 30 log_has "stand-in step 3/600" || fail "the long run did not start: $(log_text)"
xdotool mousemove --window "$wid" "$play_x" "$play_y" click 1
until_ok 10 log_has "[exit 1]" || fail "no [exit 1] after stop: $(log_text)"
log_text | grep -qxF "[stopping agility]" || fail "no [stopping agility] line"
sleep 1
pgrep -f 'runtime.python\.exe' >/dev/null && fail "the stopped script's process is still running"

step "stopping a run with Ctrl+Shift+F12"
xdotool mousemove --window "$wid" "$play_x" "$play_y" click 1
until_ok 30 log_has "stand-in step 2/600" || fail "the third run did not start: $(log_text)"
count=$(log_text | grep -cxF "[exit 1]")
more_exits() { [ "$(log_text | grep -cxF "[exit 1]")" -gt "$count" ]; }
xdotool key ctrl+shift+F12
until_ok 10 more_exits || fail "Ctrl+Shift+F12 did not stop the run: $(log_text | tail -5)"
sleep 1
pgrep -f 'runtime.python\.exe' >/dev/null && fail "the stopped script's process is still running"

step "closing the window"
close_launcher

step "starting again at 144 dpi"
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
"$wineserver" -w
"$wineserver" -k 2>/dev/null || true  # the display settings are read when wine starts
sleep 1
start_launcher
size=$(window_size)
[ "$size" = "1320x912" ] || fail "window is $size at 144 dpi, not 1320x912"
shot "$out/window-144dpi.png"
close_launcher

step "uninstalling silently"
"$wine" "$inst/Uninstall.exe" /S || fail "the uninstaller exited with $?"
"$wineserver" -w  # the uninstaller works from a copy of itself in the temporary folder
until_ok 30 test ! -e "$inst/mireluneBOT.exe" || fail "the uninstaller left mireluneBOT.exe"
left=$(find "$inst" -type f 2>/dev/null | grep -v 'runtime/python.exe\|runtime/standin.txt' || true)
[ -z "$left" ] || fail "the uninstaller left: $left"
find "$WINEPREFIX/drive_c" -iname 'MireluneBOT.lnk' | grep -q . && fail "the Start-menu shortcut is still there"
[ -f "$settings/session.json" ] || fail "the uninstaller removed the settings folder's session"
[ "$(find "$settings/scripts/bots" -name '*.py' | wc -l)" -ge 12 ] || fail "the uninstaller removed the downloaded scripts"
echo "ok"
