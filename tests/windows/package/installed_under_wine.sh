#!/usr/bin/env bash
# The Windows package end to end: the installer runs silently into a fresh wine prefix, and the
# installed mireluneBOT.exe runs with Qt's real "windows" platform plugin on an Xvfb display, driven
# by real key presses and clicks (xdotool) and read back through the real clipboard (xclip):
#   - its window, titled "MireluneBOT", comes up at 1011x699 at 96 dpi;
#   - it signs in through the cover against the native local account server and downloads the
#     account's scripts into %APPDATA%\MireluneBOT\scripts with CR LF line ends;
#   - a script plays to "[exit 0]", a longer one is stopped ("[exit 1]") and leaves no process;
#   - the log's font is fixed-pitch (30 i's drawn about as wide as 30 W's);
#   - a second launcher opens cascaded from the first, signed in from the shared session; one
#     Ctrl+Shift+F12 stops both launchers' runs, and once the key's holder is closed the other
#     takes the key over;
#   - closing the window ends the program with status 0;
#   - with wine's display DPI at 144 (LogPixels) the window comes up at 1320x912;
#   - while the launcher runs, the installer and the uninstaller ask to close it (Retry moves on
#     once it is closed) and, silent, end with exit code 2 having changed nothing;
#   - the installed program carries its icon (16 to 256 pixels), version and manifest;
#   - the uninstaller removes the program and its registry keys and leaves the settings folder,
#     unless the settings folder is ticked on its components page.
# No Python for Windows can be had here: the package is built with a small stand-in interpreter
# (python_standin.cpp) packed as an embeddable Python zip, so the installed launcher plays out of
# the box. Processes are looked for only among those of this test's own wine prefix. Screenshots
# at 96 and 144 dpi are left in <out dir>, and on failure a screenshot and the programs' output.
# usage: installed_under_wine.sh <installer> <native devserver> <key> <out dir> <version>
set -euo pipefail
installer="$1" devserver="$2" key="$3" out="$4" version="$5"
[ -f "$installer" ] || { echo "FAIL: no installer at $installer"; exit 1; }
[ -x "$devserver" ] || { echo "FAIL: no native devserver at $devserver (build the ci preset)"; exit 1; }
mkdir -p "$out"
rm -f "$out"/failure*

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
  for f in launcher.out launcher2.out server.out; do
    [ -f "$work/$f" ] && cp "$work/$f" "$out/failure-$f"
  done
  echo "(screenshot and output of the failed run in $out)"
  exit 1
}
step() { echo "-- $*"; }
# until SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds, at most SECONDS.
until_ok() {
  local limit=$(( $1 * 5 )); shift
  for _ in $(seq "$limit"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; done
  return 1
}
# Bounded waits for wine itself: every program of this prefix ended; one program ended.
wine_idle() {
  timeout "$1" "$wineserver" -w || fail "wine programs still running after $1 s ($2): $(win_processes)"
}
# wait_for PID SECONDS WHAT: waits for a child of this script, at most SECONDS; its status in $rc.
wait_for() {
  local pid=$1 limit=$(( $2 * 5 ))
  for _ in $(seq "$limit"); do
    if ! kill -0 "$pid" 2>/dev/null; then rc=0; wait "$pid" || rc=$?; return 0; fi
    sleep 0.2
  done
  fail "$3 did not end within $2 s"
}
# The Windows processes of this prefix (its wine server's list), one executable name a line.
win_processes() {
  timeout 30 "$wine" winedbg --command "info proc" 2>/dev/null | tr -d '\r' \
    | sed -n "s/.*'\(.*\)'\$/\1/p" || true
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
timeout 120 "$wine" wineboot.exe --init >/dev/null 2>&1 || true
wine_idle 60 "creating the prefix"
winpath() { "$wine" winepath.exe -u "$1" 2>/dev/null | tr -d '\r'; }
env_of() { "$wine" cmd.exe /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
appdata=$(winpath "$(env_of APPDATA)")
inst=$(winpath "$(env_of LOCALAPPDATA)\\Programs\\MireluneBOT")
settings="$appdata/MireluneBOT"
[ -n "$appdata" ] && [ -n "$inst" ] || fail "no APPDATA / LOCALAPPDATA under wine"

step "installing $(basename "$installer") silently"
start=$SECONDS
rc=0
timeout 120 "$wine" "$installer" /S || rc=$?
[ "$rc" -eq 0 ] || fail "the installer exited with $rc"
wine_idle 60 "after the installer"
echo "installed in $((SECONDS - start)) s into $inst"
for f in mireluneBOT.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll logo.png \
         fonts/Sora-SemiBold.ttf fonts/Sora-Bold.ttf runtime/README.txt runtime/python.exe Uninstall.exe; do
  [ -f "$inst/$f" ] || fail "the installer did not place $f"
done
find "$WINEPREFIX/drive_c" -iname 'MireluneBOT.lnk' | grep -q . || fail "no Start-menu shortcut"
readme_lines=$(wc -l <"$inst/runtime/README.txt") readme_crlf=$(grep -c $'\r$' "$inst/runtime/README.txt" || true)
[ "$readme_lines" -gt 0 ] && [ "$readme_crlf" -eq "$readme_lines" ] \
  || fail "runtime\\README.txt: $readme_crlf of $readme_lines lines end in CR LF"
grep -qF 'python.exe' "$inst/runtime/README.txt" || fail "runtime\\README.txt does not say where python.exe goes"

step "reading the program's resources"
exe="$inst/mireluneBOT.exe"
wrestool -x -t14 "$exe" -o "$work/program.ico" 2>/dev/null || fail "the program has no icon resource"
sizes=$(icotool -l "$work/program.ico" 2>/dev/null | sed -n 's/.*--width=\([0-9]*\).*/\1/p' | sort -n | paste -sd' ')
for want in 16 20 24 32 40 48 64 96 128 256; do
  grep -qw "$want" <<<"$sizes" || fail "the program's icon has no ${want}x${want} image (it has: ${sizes:-none})"
done
versions=$(wrestool -x --raw -t16 "$exe" 2>/dev/null | strings -el | paste -sd' ')
for want in "ProductName MireluneBOT" "ProductVersion $version" "FileVersion $version.0" \
            "FileDescription MireluneBOT" "OriginalFilename mireluneBOT.exe"; do
  grep -qF "$want" <<<"$versions" || fail "the version information lacks '$want': ${versions:-none}"
done
manifest=$(wrestool -x --raw -t24 -n1 "$exe" 2>/dev/null | tr -d '\r\n')
for want in '<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, PerMonitor</dpiAwareness>' \
            '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' \
            'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' 'level="asInvoker"'; do
  grep -qF "$want" <<<"$manifest" || fail "the manifest lacks $want"
done
echo "icon sizes: $sizes"

uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\MireluneBOT'
reg_value() { timeout 30 "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v v="$2" '$1 == v {print $3}'; }
size_kib=$(( $(reg_value "$uninstall_key" EstimatedSize) ))
installed_kib=$(du -sk "$inst" | cut -f1)
[ "$size_kib" -gt $(( installed_kib * 9 / 10 )) ] && [ "$size_kib" -lt $(( installed_kib * 11 / 10 + 64 )) ] \
  || fail "EstimatedSize is $size_kib KiB, the folder holds $installed_kib KiB"
icon=$(timeout 30 "$wine" reg query "$uninstall_key" /v DisplayIcon 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p')
[[ "$icon" == *'\mireluneBOT.exe,0' ]] || fail "DisplayIcon is '$icon'"

launcher_pid=""
start_launcher() {
  "$wine" "$inst/mireluneBOT.exe" >"$work/launcher.out" 2>&1 &
  launcher_pid=$!
  until_ok 60 xdotool search --onlyvisible --name '^MireluneBOT$' || fail "no window titled MireluneBOT"
  wid=$(xdotool search --onlyvisible --name '^MireluneBOT$' | head -n1)
  sleep 2  # the first frame and the cards' faces
}
window_size() { xdotool getwindowgeometry "$wid" | sed -n 's/.*Geometry: //p'; }
focus_on() { xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"; }
focus() { focus_on "$wid"; }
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
  wait_for "$launcher_pid" 30 "mireluneBOT.exe after Alt+F4"
  [ "$rc" -eq 0 ] || fail "mireluneBOT.exe exited with status $rc: $(cat "$work/launcher.out")"
}
# Whether a script's interpreter runs in this prefix (another program's python.exe elsewhere on
# the machine is none of the test's business).
script_running() { win_processes | grep -qix 'python.exe'; }
no_script_running() { ! script_running; }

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
script_running || fail "the prefix's process list shows no python.exe during a run: $(win_processes)"
xdotool mousemove --window "$wid" "$play_x" "$play_y" click 1
until_ok 10 log_has "[exit 1]" || fail "no [exit 1] after stop: $(log_text)"
log_text | grep -qxF "[stopping agility]" || fail "no [stopping agility] line"
until_ok 10 no_script_running || fail "the stopped script's process is still running"

step "stopping a run with Ctrl+Shift+F12"
xdotool mousemove --window "$wid" "$play_x" "$play_y" click 1
until_ok 30 log_has "stand-in step 2/600" || fail "the third run did not start: $(log_text)"
count=$(log_text | grep -cxF "[exit 1]")
more_exits() { [ "$(log_text | grep -cxF "[exit 1]")" -gt "$count" ]; }
xdotool key ctrl+shift+F12
until_ok 10 more_exits || fail "Ctrl+Shift+F12 did not stop the run: $(log_text | tail -5)"
until_ok 10 no_script_running || fail "the stopped script's process is still running"

step "the log's font is fixed-pitch"
# Two lines of as many letters, the narrowest and the widest: in a fixed-pitch face their ink is
# (nearly) as wide; in a proportional one the i's take about a third. The run then waits, so
# they stay the last lines of the log.
narrow=$(printf 'i%.0s' $(seq 30)) wide=$(printf 'W%.0s' $(seq 30))
printf '1 60000\n\n%s\n\n%s\n' "$narrow" "$wide" >"$inst/runtime/standin.txt"
xdotool mousemove --window "$wid" "$play_x" "$play_y" click 1
until_ok 30 log_has "$wide" || fail "the run did not print its test lines: $(log_text | tail -5)"
# A click high in the log clears log_text's selection; the focus then goes elsewhere, so no
# selection or insertion cursor is drawn near the last lines.
xdotool mousemove --window "$wid" 900 "$(( log_y - 90 ))" click 1
xdotool mousemove --window "$wid" 5 5 click 1
sleep 1
shot "$out/log-font.png"
geometry() { xdotool getwindowgeometry "$1" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p'; }
read -r win_x win_y <<<"$(geometry "$wid")"
# The log is the area of its background colour (#050b16) around the point log_x, log_y; the ink
# of its last two text rows is measured left of the scrollbar.
widths=$(/usr/bin/python3 - "$out/log-font.png" "$((win_x + log_x))" "$((win_y + log_y))" <<'EOF'
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
px = im.load()
x0, y0 = int(sys.argv[2]), int(sys.argv[3])
bg = (5, 11, 22)
row = [x for x in range(max(0, x0 - 700), min(im.width, x0 + 700)) if px[x, y0] == bg]
col = [y for y in range(max(0, y0 - 300), min(im.height, y0 + 300)) if px[x0, y] == bg]
if not row or not col:
    sys.exit("no log background at the log's point")
left, right, top, bottom = min(row), max(row), min(col), max(col)
def ink(x, y):
    return max(abs(a - b) for a, b in zip(px[x, y], bg)) > 48
xs = range(left, left + (right - left) * 3 // 4)
rows = [y for y in range(top, bottom + 1) if any(ink(x, y) for x in xs)]
groups = []
for y in rows:
    if groups and y == groups[-1][-1] + 1:
        groups[-1].append(y)
    else:
        groups.append([y])
if len(groups) < 2:
    sys.exit("fewer than two text rows in the log")
def extent(g):
    inked = [x for x in xs for y in g if ink(x, y)]
    return max(inked) - min(inked) + 1
print(extent(groups[-2]), extent(groups[-1]))
EOF
) || fail "could not measure the log's text in $out/log-font.png: $widths"
read -r narrow_px wide_px <<<"$widths"
echo "log text: 30 i's $narrow_px px wide, 30 W's $wide_px px"
[ "$wide_px" -ge 120 ] || fail "the W line is $wide_px px wide: not the log's last row ($out/log-font.png)"
[ $(( narrow_px * 100 )) -ge $(( wide_px * 85 )) ] && [ $(( narrow_px * 100 )) -le $(( wide_px * 102 )) ] \
  || fail "the log's font is proportional: 30 i's are $narrow_px px wide, 30 W's $wide_px px ($out/log-font.png)"

step "a second launcher of the same settings folder"
first_pid=$launcher_pid first_wid=$wid
# The first launcher's Windows process id (winedbg lists them in hex), to close it by later.
launcher_ids() {
  timeout 30 "$wine" winedbg --command "info proc" 2>/dev/null | tr -d '\r' \
    | sed -n "s/^[^0-9a-f]*\([0-9a-f]\{8\}\) .*'mireluneBOT.exe'\$/\1/Ip" || true
}
first_ids=$(launcher_ids)
[ "$(wc -w <<<"$first_ids")" -eq 1 ] || fail "not one mireluneBOT.exe in the prefix: $(win_processes)"
first_winpid=$((16#$first_ids))
"$wine" "$inst/mireluneBOT.exe" >"$work/launcher2.out" 2>&1 &
second_pid=$!
other_window() { xdotool search --onlyvisible --name '^MireluneBOT$' 2>/dev/null | grep -vxF "$first_wid" | head -n1; }
until_ok 60 other_window || fail "the second launcher showed no window titled MireluneBOT"
second_wid=$(other_window)
sleep 2
read -r x1 y1 <<<"$(geometry "$first_wid")"
read -r x2 y2 <<<"$(geometry "$second_wid")"
echo "first window at $x1,$y1, second at $x2,$y2"
dx=$((x2 - x1)) dy=$((y2 - y1))
[ "$dx" -gt 0 ] && [ "$dy" -gt 0 ] && [ "$dx" -le 60 ] && [ "$dy" -le 60 ] \
  || fail "the second window is not cascaded from the first: offset $dx,$dy"
read -r w2 h2 <<<"$(xdotool getwindowgeometry "$second_wid" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p')"
[ $((x2 + w2)) -le 2200 ] && [ $((y2 + h2)) -le 1400 ] || fail "the second window leaves the screen: $x2,$y2 ${w2}x$h2"
shot "$out/two-launchers.png"

step "Ctrl+Shift+F12 stops both launchers' runs"
wid=$second_wid
# Signed in from the shared session: its play button starts the script at once. The second
# window covers the first's controls, so the first is driven by what is left free (its run,
# started above, still waits) and is seen through its script's process.
xdotool mousemove --window "$wid" "$play_x" "$play_y" click 1
until_ok 30 log_has "$wide" || fail "the second launcher's run did not start: $(log_text | tail -5)"
two_scripts() { [ "$(win_processes | grep -cix 'python.exe')" -eq 2 ]; }
until_ok 10 two_scripts || fail "not two python.exe in the prefix while both run: $(win_processes)"
count=$(log_text | grep -cxF "[exit 1]" || true)
more_exits() { [ "$(log_text | grep -cxF "[exit 1]")" -gt "$count" ]; }
# The key is the first launcher's; the press goes to the second window.
focus
xdotool key ctrl+shift+F12
until_ok 10 no_script_running || fail "one press left a script running: $(win_processes)"
until_ok 10 more_exits || fail "the second launcher's run did not stop: $(log_text | tail -5)"
log_text | grep -qxF "[stopping agility]" || fail "no [stopping agility] in the second launcher's log"

step "closing the key's holder: the other launcher takes the key over"
# The upper window keeps the keyboard, so the first is asked to close as Windows asks a
# program (WM_CLOSE to its windows).
timeout 30 "$wine" taskkill.exe /PID "$first_winpid" >/dev/null 2>&1 || fail "taskkill could not ask the first launcher to close"
wait_for "$first_pid" 30 "the first launcher after WM_CLOSE"
[ "$rc" -eq 0 ] || fail "the first launcher exited with status $rc: $(cat "$work/launcher.out")"
wid=$second_wid launcher_pid=$second_pid
printf '600 200\n' >"$inst/runtime/standin.txt"
xdotool mousemove --window "$wid" "$play_x" "$play_y" click 1
until_ok 30 log_has "stand-in step 2/600" || fail "the run after the holder closed did not start: $(log_text | tail -5)"
count=$(log_text | grep -cxF "[exit 1]")
# The take-over follows the holder's lock being let go; each press is given a second.
pressed_and_stopped() { focus; xdotool key ctrl+shift+F12; sleep 1; more_exits; }
until_ok 15 pressed_and_stopped || fail "the remaining launcher did not take Ctrl+Shift+F12 over: $(log_text | tail -5)"
until_ok 10 no_script_running || fail "the stopped script's process is still running"

step "closing the window"
close_launcher

step "starting again at 144 dpi"
timeout 30 "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1 \
  || fail "reg add LogPixels failed or hung"
wine_idle 30 "before restarting wine at 144 dpi"
"$wineserver" -k 2>/dev/null || true  # the display settings are read when wine starts
sleep 1
start_launcher
size=$(window_size)
[ "$size" = "1320x912" ] || fail "window is $size at 144 dpi, not 1320x912"
shot "$out/window-144dpi.png"

step "installing and uninstalling while the launcher runs"
win_processes | grep -qix 'mireluneBOT.exe' || fail "the prefix's process list lacks the launcher: $(win_processes)"
inst_win=$(timeout 30 "$wine" winepath.exe -w "$inst" 2>/dev/null | tr -d '\r')
[ -n "$inst_win" ] || fail "no Windows path for $inst"
# The installation as files, uninstall entry and shortcut: what neither may change.
installation() {
  (cd "$inst" && find . -printf '%p %s %T@\n' | sort)
  timeout 30 "$wine" reg query "$uninstall_key" 2>&1 | tr -d '\r'
  find "$WINEPREFIX/drive_c" -iname 'MireluneBOT.lnk'
}
unchanged() {
  local now
  now=$(installation)
  [ "$now" = "$before" ] || fail "$1 changed the installation: $(diff <(echo "$before") <(echo "$now") | head -20)"
}
before=$(installation)
grep -q 'mireluneBOT.exe' <<<"$before" && grep -q 'EstimatedSize' <<<"$before" || fail "no installation to compare: $before"
rc=0
timeout 60 "$wine" "$installer" /S >/dev/null 2>&1 || rc=$?
[ "$rc" -eq 2 ] || fail "the silent installer over the running launcher exited with $rc, not 2"
unchanged "the silent installer"
# Uninstall.exe runs from a copy of itself in the temporary folder and returns at once; with
# _?=<folder> it runs in place and its exit code is the uninstaller's.
rc=0
timeout 60 "$wine" "$inst/Uninstall.exe" /S "_?=$inst_win" >/dev/null 2>&1 || rc=$?
[ "$rc" -eq 2 ] || fail "the silent uninstaller beside the running launcher exited with $rc, not 2"
unchanged "the silent uninstaller"
timeout 60 "$wine" "$inst/Uninstall.exe" /S >/dev/null 2>&1 || fail "Uninstall.exe /S did not hand over to its copy"
uninstaller_copy_ended() { ! win_processes | grep -Eqi '^(au_|un_a?)\.exe$'; }
until_ok 30 uninstaller_copy_ended || fail "the uninstaller's copy still runs: $(win_processes)"
unchanged "the silent uninstaller's copy"

# With pages: a question, before anything else is shown. Cancel ends with exit code 2.
# dialog_of TITLE [BUT]: a visible window whose title starts with TITLE (the pages add their
# own names), other than the window BUT.
dialog_of() {
  local w
  w=$(xdotool search --onlyvisible --name "^$1" 2>/dev/null | grep -vxF "${2:-none}" | head -n1 || true)
  [ -n "$w" ] && echo "$w"
}
timeout 120 "$wine" "$installer" >/dev/null 2>&1 &
setup_pid=$!
until_ok 30 dialog_of "MireluneBOT Setup" || fail "the installer did not ask to close the running launcher"
box=$(dialog_of "MireluneBOT Setup")
shot "$out/setup-while-running.png"
focus_on "$box"
xdotool key Escape
wait_for "$setup_pid" 30 "the installer after Cancel"
[ "$rc" -eq 2 ] || fail "the installer exited with $rc after Cancel, not 2"
unchanged "the installer, cancelled,"
# Retry, once the launcher is closed, goes on to the uninstaller's first page.
timeout 120 "$wine" "$inst/Uninstall.exe" "_?=$inst_win" >/dev/null 2>&1 &
uninstall_pid=$!
until_ok 30 dialog_of "MireluneBOT Uninstall" || fail "the uninstaller did not ask to close the running launcher"
box=$(dialog_of "MireluneBOT Uninstall")
shot "$out/uninstall-while-running.png"
# The question keeps the keyboard, so the launcher is asked to close as Windows asks a program
# (WM_CLOSE to its windows, what taskkill without /F sends).
timeout 30 "$wine" taskkill.exe /IM mireluneBOT.exe >/dev/null 2>&1 || fail "taskkill could not ask the launcher to close"
wait_for "$launcher_pid" 30 "mireluneBOT.exe after WM_CLOSE"
[ "$rc" -eq 0 ] || fail "mireluneBOT.exe exited with status $rc after WM_CLOSE: $(cat "$work/launcher.out")"
focus_on "$box"
xdotool key Return
box_gone() { ! xdotool search --onlyvisible --name '^MireluneBOT Uninstall' 2>/dev/null | grep -qxF "$box"; }
next_page() { box_gone && dialog_of "MireluneBOT Uninstall" "$box" >/dev/null; }
until_ok 30 next_page || fail "after Retry the uninstaller did not go on to its pages"
page=$(dialog_of "MireluneBOT Uninstall" "$box")
echo "the uninstaller's first page: $(xdotool getwindowname "$page" 2>/dev/null || true)"
sleep 1
shot "$out/uninstall-components.png"
focus_on "$page"
xdotool key Escape
wait_for "$uninstall_pid" 30 "the uninstaller after Cancel on its first page"
unchanged "the uninstaller, cancelled on its first page,"

step "uninstalling silently"
rc=0
timeout 60 "$wine" "$inst/Uninstall.exe" /S || rc=$?
[ "$rc" -eq 0 ] || fail "the uninstaller exited with $rc"
wine_idle 60 "the uninstaller's copy of itself"
until_ok 30 test ! -e "$inst/mireluneBOT.exe" || fail "the uninstaller left mireluneBOT.exe"
left=$(find "$inst" -type f 2>/dev/null | grep -v 'runtime/standin.txt' || true)
[ -z "$left" ] || fail "the uninstaller left: $left"
find "$WINEPREFIX/drive_c" -iname 'MireluneBOT.lnk' | grep -q . && fail "the Start-menu shortcut is still there"
for k in "$uninstall_key" 'HKCU\Software\MireluneBOT'; do
  timeout 30 "$wine" reg query "$k" >/dev/null 2>&1 && fail "the uninstaller left the registry key $k"
done
[ -f "$settings/session.json" ] || fail "the uninstaller removed the settings folder's session"
[ "$(find "$settings/scripts/bots" -name '*.py' | wc -l)" -ge 12 ] || fail "the uninstaller removed the downloaded scripts"

step "uninstalling with pages, the settings folder ticked"
rc=0
timeout 120 "$wine" "$installer" /S || rc=$?
[ "$rc" -eq 0 ] || fail "the installer exited with $rc when installing again"
wine_idle 60 "after installing again"
timeout 60 "$wine" "$inst/Uninstall.exe" >/dev/null 2>&1 || fail "Uninstall.exe did not hand over to its copy"
until_ok 30 dialog_of "MireluneBOT Uninstall" || fail "the uninstaller showed no page"
page=$(dialog_of "MireluneBOT Uninstall")
sleep 1
# The components page: the program (fixed) first, the settings folder below it, unticked.
focus_on "$page"
xdotool key --delay 200 Down space
sleep 0.5
shot "$out/uninstall-settings-ticked.png"
xdotool key --delay 1000 Return Return  # Next, then Uninstall on the confirmation page
until_ok 30 test ! -e "$settings" || fail "the ticked settings folder $settings is still there"
until_ok 30 test ! -e "$inst/mireluneBOT.exe" || fail "the uninstaller with pages left mireluneBOT.exe"
xdotool key Return  # Close
wine_idle 60 "the uninstaller with pages after Close"
echo "ok"
