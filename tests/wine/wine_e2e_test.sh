#!/usr/bin/env bash
# One session with the Windows program under Wine, on a private X server with a window manager:
# the panel and nothing else of the main window shows, a download is moved and announced, the
# panel folds into the bar and comes back to its place (twice), a second start raises it above
# another program's window that covers it, the file list shows, and "X" ends the program with
# status 0.
# Usage: wine_e2e_test.sh PROGRAM.exe [PREFIX]
# PREFIX is the Wine prefix for the run (created on first use; default: wineprefix-gui beside the
# program). It must not be the prefix of the headless runs: the first program of a Wine session
# decides its display for the whole session, and a session begun without one shows no window;
# so a run ends any Wine session of PREFIX before it starts its own, ends that one at the end, and
# holds PREFIX.run.lock meanwhile.
# When QUENLITH_SCREENSHOT_DIR is set, the pictures windows-panel.png, windows-collapsed-bar.png
# and windows-file-list.png are written there, and windows-failure.png, the whole screen, when a
# check fails. Exits 77 (skipped) when Wine is not installed.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
program=$(realpath "$1")
prefix=$(realpath -m "${2:-$(dirname "$program")/wineprefix-gui}")

if [ -z "${QUENLITH_WINE_E2E_ON_X11:-}" ]; then
    if [ ! -x /usr/lib/wine/wine64 ] || ! command -v wineserver >/dev/null; then
        echo "SKIP: Wine is not installed (/usr/lib/wine/wine64 and wineserver; scripts/deps.sh test installs it)"
        exit 77
    fi
    for tool in xdotool xwininfo xprop import convert display flock; do
        command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/deps.sh test installs it)" >&2; exit 1; }
    done
    QUENLITH_WINE_E2E_ON_X11=1 exec "$source_dir/tests/x11/with_x11.sh" bash "$0" "$program" "$prefix"
fi

# On the private display of with_x11.sh from here on; the prefix's environment (and the
# prefix, on first use), for wineserver.
. "$source_dir/tests/wine/wine-env.sh" "$prefix" --keep-display

work=$(mktemp -d)
pid= cover_pid=
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    [ -n "$cover_pid" ] && kill "$cover_pid" 2>/dev/null
    # Everything of this run's Wine session goes before the X server does.
    wine_end_session
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
        local status=0
        wait "$pid" || status=$?
        echo "---- the program had ended, with status $status" >&2
    fi
    echo "---- windows shown:" >&2
    for id in $(xdotool search --onlyvisible --name . 2>/dev/null); do
        echo "$id \"$(xdotool getwindowname "$id" 2>/dev/null)\" $(xwininfo -id "$id" 2>/dev/null |
            sed -n 's/.*-geometry //p')" >&2
    done
    echo "---- pointer: $(xdotool getmouselocation 2>/dev/null)" >&2
    if [ -n "${QUENLITH_SCREENSHOT_DIR:-}" ] && mkdir -p "$QUENLITH_SCREENSHOT_DIR" &&
        import -window root "$QUENLITH_SCREENSHOT_DIR/windows-failure.png" 2>/dev/null; then
        echo "---- the screen: $QUENLITH_SCREENSHOT_DIR/windows-failure.png" >&2
    fi
    echo "---- the program's output:" >&2
    cat "$work/program.log" >&2 2>/dev/null || true
    exit 1
}
step() { echo "== $*"; }

# wait_for SECONDS COMMAND...: retries COMMAND every 0.1 s until it succeeds, for at most SECONDS,
# or until the program has ended.
# Each wait ends as soon as its condition holds; $limit bounds a failure, not a timing, since Wine
# starts slowly and a machine busy with other tests can take many seconds.
limit=120
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $deadline ] || return 1
        [ -z "$pid" ] || kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
}

# One run at a time in a prefix: each run has a Wine session of its own, on its own display.
exec 8>"$prefix.run.lock"
flock -w 300 8 || fail "another run kept the prefix $prefix for 300 s"
# A session left over, or the headless one that made the prefix, would keep its display.
wine_end_session

# A plain desktop colour, so that the black panel and the bar show against it in the pictures and
# every pixel of the screen is either the desktop's or a window's.
desktop='#5D7D9A'
convert -size 1280x1024 "xc:$desktop" "$work/desktop.png"
display -window root "$work/desktop.png" || true # sets the background and says 1
root_is_desktop() {
    import -window root "$work/screen.png" &&
        [ "$(convert "$work/screen.png" -format '%k %[hex:p{0,0}]' info:)" = "1 ${desktop#\#}" ]
}
wait_for $limit root_is_desktop || fail "the desktop colour did not take"

# no_desktop_in GEOMETRY: no pixel of the rectangle GEOMETRY (WxH+X+Y) of the last screenshot has
# the desktop's colour.
no_desktop_in() {
    local opaque
    opaque=$(convert "$work/screen.png" -crop "$1" +repage -transparent "$desktop" -format '%[opaque]' info:)
    [ "${opaque,,}" = true ]
}
# screen_holds GEOMETRY: a screenshot shows something else than the desktop exactly in the
# rectangle GEOMETRY (WxH+X+Y), filled, and the desktop everywhere around it. Keeps the
# screenshot in $work/screen.png.
screen_holds() {
    import -window root "$work/screen.png" || return 1
    [ "$(convert "$work/screen.png" -format '%@' info:)" = "$1" ] &&
        no_desktop_in "$1"
}
# save NAME GEOMETRY: the part GEOMETRY of the last screenshot as QUENLITH_SCREENSHOT_DIR/NAME.
save() {
    [ -n "${QUENLITH_SCREENSHOT_DIR:-}" ] || return 0
    mkdir -p "$QUENLITH_SCREENSHOT_DIR"
    convert "$work/screen.png" -crop "$2" +repage "$QUENLITH_SCREENSHOT_DIR/$1"
    echo "wrote $QUENLITH_SCREENSHOT_DIR/$1"
}
visible() { xdotool search --onlyvisible --name "$1"; }
not_visible() { ! visible "$1"; }
# origin WINDOW: "X Y", the screen position of WINDOW's top-left corner.
origin() { xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF} END {print x, y}'; }
# size WINDOW: "WIDTH HEIGHT" of WINDOW, without the window manager's frame.
size() { xwininfo -id "$1" | awk '/^ *Width:/ {w = $NF} /^ *Height:/ {h = $NF} END {print w, h}'; }
# shape_is WINDOW GEOMETRY: the part of WINDOW that the X server shows is the rectangle
# GEOMETRY on the screen (its bounding box, which screen_holds shows to be filled).
shape_is() {
    local info x y
    info=$(xwininfo -id "$1" -shape) || return 1
    read -r x y < <(origin "$1")
    [ "$(sed -n 's/.*Window shape extents: *\([0-9]*\)x\([0-9]*\)+\([0-9-]*\)+\([0-9-]*\).*/\1 \2 \3 \4/p' <<<"$info" |
        awk -v x="$x" -v y="$y" '{printf "%sx%s+%d+%d", $1, $2, x + $3, y + $4}')" = "$2" ]
}
# press WINDOW X Y CONDITION...: a left click at (X, Y) on the screen, over WINDOW, whose effect
# CONDITION shows. Once: a click must never be lost. (When openbox maps a window again, the panel
# at a restore or the bar at a second collapse, Wine may be told for a moment that the window is
# at (0, 0), and would then send its clicks to the wrong place; the program puts such a window
# back, and this catches it if it does not.)
press() {
    local window=$1 x=$2 y=$3
    shift 3
    [ -n "$window" ] || return 1
    xdotool mousemove "$x" "$y" click 1
    wait_for $limit "$@"
}
# has_state WINDOW ATOM...: the window manager holds each _NET_WM_STATE_ATOM for WINDOW.
has_state() {
    local states
    states=$(xprop -id "$1" _NET_WM_STATE) || return 1
    shift
    for atom in "$@"; do grep -qw "_NET_WM_STATE_$atom" <<<"$states" || return 1; done
}
# painted WINDOW: its whole area on the screen is drawn (no desktop shows through) in more than one colour.
painted() {
    local x y w h
    read -r x y < <(origin "$1")
    read -r w h < <(size "$1")
    import -window root "$work/screen.png" || return 1
    [ "$(convert "$work/screen.png" -crop "${w}x${h}+$x+$y" +repage -format '%k' info:)" -gt 1 ] &&
        no_desktop_in "${w}x${h}+$x+$y"
}

# The panel's place: 381 x 75 at (153, 174); the client area of the main window starts at
# (146, 167), and the controls are clicked at their centres, in client pixels.
panel=381x75+153+174
client_x=146 client_y=167
main=
# press_control X Y CONDITION...: press, on the panel, at client (X, Y).
press_control() {
    local x=$1 y=$2
    shift 2
    press "$main" $((client_x + x)) $((client_y + y)) "$@"
}
panel_shows() {
    local id
    id=$(visible '^Quenlith helper$' | head -n 1)
    [ -n "$id" ] && shape_is "$id" "$panel" && screen_holds "$panel" && main=$id &&
        # drawn, not only boxed: the title's text, green, inside its box; the face of "X", light;
        # the shared folder's text, cyan, inside its blue box
        [ "$(convert "$work/screen.png" -crop 200x11+244+178 +repage -fill black -fuzz 25% +opaque lime \
            -format '%[fx:maxima.g > 0.9]' info:)" = 1 ] &&
        [ "$(convert "$work/screen.png" -crop 13x10+517+178 +repage -colorspace gray \
            -format '%[fx:maxima > 0.7]' info:)" = 1 ] &&
        [ "$(convert "$work/screen.png" -crop 60x11+212+194 +repage -fill black -fuzz 25% +opaque cyan \
            -format '%[fx:maxima.g > 0.9]' info:)" = 1 ]
}

# Windows names of the folders: drive Z: is the Unix root.
windows_path() { printf 'Z:%s\\' "${1//\//\\}"; }
mkdir -p "$work/run" "$work/shared" "$work/mp3s"
printf '"%s","%s",1,1\r\n' "$(windows_path "$work/shared")" "$(windows_path "$work/mp3s")" >"$work/run/qnlset.dat"

step "start in a fresh working folder, with Move files and Show alert on"
start=$SECONDS
(cd "$work/run" && exec 8>&- && exec "$source_dir/tests/wine/wine-run-gui.sh" "$prefix" "$program") >"$work/program.log" 2>&1 &
pid=$!
wait_for $limit panel_shows || fail "the panel did not show as $panel alone"
echo "shown after $((SECONDS - start)) s"
save windows-panel.png 401x95+143+164

step "the window carries the program's icon, large and small, for the taskbar and Alt+Tab"
# _NET_WM_ICON: width, height, then as many ARGB pixels, for each size. The program's picture is
# lime and cyan on black, which Wine's own icon has neither of.
xprop -id "$main" -notype -f _NET_WM_ICON 32c '=$0+' _NET_WM_ICON | sed 's/^[^=]*= *//' | tr -d ' ' | tr ',' '\n' >"$work/icon" ||
    fail "the main window has no icon"
sizes=$(awk 'skip > 0 {skip--; next} w == "" {w = $1; next} {printf "%sx%s ", w, $1; skip = w * $1; w = ""}' "$work/icon")
[[ " $sizes" == *" 16x16 "* && " $sizes" == *" 32x32 "* ]] || fail "the window's icons: $sizes"
# (in decimal: 0xff00ff00 and 0xff00ffff)
grep -qx 4278255360 "$work/icon" && grep -qx 4278255615 "$work/icon" || fail "the window's icon is not the program's"

step "a download arrives: written under another name, then renamed"
head -c 200000 /dev/urandom >"$work/song"
cp "$work/song" "$work/shared/song.part"
# Finished a while ago, so that the program does not wait for a client that might come back to it.
touch -d '1 hour ago' "$work/shared/song.part"
mv "$work/shared/song.part" "$work/shared/song.mp3"
moved() { [ ! -e "$work/shared/song.mp3" ] && cmp -s "$work/song" "$work/mp3s/song.mp3"; }
wait_for $limit moved || fail "song.mp3 was not moved intact: shared: $(ls -A "$work/shared"), mp3s: $(ls -A "$work/mp3s")"

step "its alert shows, and Enter dismisses it"
wait_for $limit visible '^Quenlith Helper 1\.2$' || fail "the alert did not show"
alert=$(visible '^Quenlith Helper 1\.2$' | head -n 1)
alert_gone() { ! xwininfo -id "$alert" 2>/dev/null | grep -q IsViewable; }
deadline=$((SECONDS + limit))
until alert_gone; do
    [ $SECONDS -lt $deadline ] || fail "Enter did not dismiss the alert"
    # Enter goes to the focused window: only while the alert is the active one.
    timeout 10 xdotool windowactivate --sync "$alert" key Return 2>/dev/null || true
    wait_for 5 alert_gone && break
done
[ "$(ls -A "$work/shared")" = "" ] || fail "the shared folder still holds $(ls -A "$work/shared")"

# The bar: 47 x 18, touching the top edge of the screen and centred across it (to the pixel, as
# half of 1280 - 47 is not a whole number); "V" at (28, 2), 17 x 14 in it.
screen_width=$(xwininfo -root | awk '/^ *Width:/ {print $NF}')
bar='' bar_x=''
bar_shows() {
    local id x y w h
    id=$(visible '^Form2$' | head -n 1)
    [ -n "$id" ] || return 1
    read -r x y < <(origin "$id")
    read -r w h < <(size "$id")
    [ "$w $h $y" = "47 18 0" ] && [ $((2 * x + 47 - screen_width)) -ge -1 ] && [ $((2 * x + 47 - screen_width)) -le 1 ] &&
        has_state "$id" ABOVE SKIP_TASKBAR && painted "$id" && bar=$id bar_x=$x
}
for round in 1 2; do
    step "collapse into the bar and restore ($round)"
    press_control 357 16 bar_shows || fail "the bar did not show, 47 x 18 at the top centre, topmost" # "/\"
    wait_for $limit not_visible '^Quenlith helper$' || fail "the main window stayed visible"
    [ $round -eq 1 ] && save windows-collapsed-bar.png "127x32+$((bar_x - 40))+0"
    press "$bar" $((bar_x + 36)) 9 not_visible '^Form2$' || fail "the bar stayed" # "V"
    wait_for $limit panel_shows || fail "the panel did not come back as $panel"
done

step "a second start in the same folder raises the panel that another window covers"
# stacked_above A B: the window manager stacks window A above window B (_NET_CLIENT_LIST_STACKING
# lists its windows from the bottom up).
stacked_above() {
    local list id at=0 at_a=0 at_b=0
    list=$(xprop -root _NET_CLIENT_LIST_STACKING) || return 1
    for id in $(sed 's/.*# //; s/,/ /g' <<<"$list"); do
        at=$((at + 1))
        [ $((id)) -eq "$1" ] && at_a=$at
        [ $((id)) -eq "$2" ] && at_b=$at
    done
    [ $at_a -gt 0 ] && [ $at_b -gt 0 ] && [ $at_a -gt $at_b ]
}
convert -size 500x300 xc:gray "$work/cover.png"
display -title 'a covering window' -geometry +100+120 "$work/cover.png" &
cover_pid=$!
cover=
covers() {
    cover=$(visible '^a covering window$' | head -n 1)
    [ -n "$cover" ] && stacked_above "$cover" "$main"
}
wait_for $limit covers || fail "the other window does not cover the panel"
(cd "$work/run" && exec 8>&- && timeout $limit "$wine" "$program") >"$work/second.log" 2>&1 ||
    fail "the second start ended with status $?: $(cat "$work/second.log")"
wait_for $limit stacked_above "$main" "$cover" || fail "the panel stays under the other window"
kill "$cover_pid"
wait "$cover_pid" 2>/dev/null || true
cover_pid=
wait_for $limit not_visible '^a covering window$' || fail "the other window stayed"

step "current files"
for name in cover.jpg notes.txt setlist.doc; do echo x >"$work/shared/$name"; done
list_shows() {
    local id
    id=$(visible '^File list$' | head -n 1)
    [ -n "$id" ] && has_state "$id" ABOVE SKIP_TASKBAR && painted "$id"
}
press_control 346 68 list_shows || fail "the file list did not show, topmost"
if [ -n "${QUENLITH_SCREENSHOT_DIR:-}" ]; then
    # The list with its frame and the panel, with a margin.
    list=$(visible '^File list$' | head -n 1)
    read -r x y < <(origin "$list")
    read -r w h < <(size "$list")
    read -r fl fr ft fb < <(xprop -id "$list" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    left=$(( (x - fl < 153 ? x - fl : 153) - 12 )) top=$(( (y - ft < 174 ? y - ft : 174) - 12 ))
    right=$(( (x + w + fr > 534 ? x + w + fr : 534) + 12 )) bottom=$(( (y + h + fb > 249 ? y + h + fb : 249) + 12 ))
    save windows-file-list.png "$((right - left))x$((bottom - top))+$((left > 0 ? left : 0))+$((top > 0 ? top : 0))"
fi

step "X ends the program at once, with status 0, also with the file list open"
ended() { ! kill -0 "$pid"; }
press_control 377 16 ended || fail "the program did not end"
status=0
wait "$pid" || status=$?
pid=
[ $status -eq 0 ] || fail "the program ended with status $status"
echo "wine e2e: passed in $((SECONDS - start)) s"
