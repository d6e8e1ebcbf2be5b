#!/usr/bin/env bash
# Takes the Windows pictures of README.md's "On Windows" section under Wine, on a private X
# display (Xvfb) with openbox, in a Wine prefix of its own under /tmp:
# - windows-setup-1-welcome.png ... windows-setup-5-finish.png: the installer's pages in turn
#   (welcome, licence, folder, progress, finish), each its window with openbox's title bar,
#   which carries the installer's icon, the program's;
# - windows-icon.png: Alt+Tab over the program's panel, as the finish page's "Start Quenlith
#   Helper" starts it: openbox's window list shows the icon of the program's main window.
# The installer is the one scripts/package-windows.sh makes, built once more from the same
# .nsi and files with MUI_FINISHPAGE_NOAUTOCLOSE, so that its progress page waits for "Next"
# (the installer itself goes on to the finish page by itself once its files are in).
# Usage: scripts/windows-screenshots.sh [DIR]   (DIR: docs; run scripts/package-windows.sh first)
# The prefix is $QUENLITH_SHOTS_PREFIX, or /tmp/quenlith-helper-shots-wine, made on first use
# (about a minute); each run removes what the previous one installed there. When a step fails
# and QUENLITH_SHOTS_DEBUG names a file, the whole screen is saved there.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${QUENLITH_SHOTS_ON_X11:-}" ]; then
    out=$(realpath -m "${1:-$source_dir/docs}")
    QUENLITH_SHOTS_ON_X11=1 exec "$source_dir/tests/x11/with_x11.sh" bash "$0" "$out"
fi
out=$1
fail() {
    echo "windows-screenshots.sh: $*" >&2
    [ -z "${QUENLITH_SHOTS_DEBUG:-}" ] || import -window root "$QUENLITH_SHOTS_DEBUG" 2>/dev/null || true
    exit 1
}

build=$source_dir/build/windows-package
[ -f "$build/version.txt" ] || fail "no $build/version.txt: run scripts/package-windows.sh"
version=$(cat "$build/version.txt")
stage=$build/packaging/windows/stage/quenlith-helper-$version-win64
icon=$build/win32/quenlith-helper.ico
[ -d "$stage" ] && [ -f "$icon" ] || fail "no $stage or $icon: run scripts/package-windows.sh"

prefix=${QUENLITH_SHOTS_PREFIX:-/tmp/quenlith-helper-shots-wine}
. "$source_dir/tests/wine/wine-env.sh" "$prefix" --keep-display
# No menu entries or file associations of the host's desktop from the shortcut made here.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"

work=$(mktemp -d)
trap 'wine_end_session; rm -rf "$work"' EXIT
wine_end_session

setup=$work/quenlith-helper-$version-setup.exe
makensis -V1 -NOCD "-DVERSION=$version" "-DVERSION4=$version.0" "-DSTAGE=$stage" "-DICON=$icon" \
    "-DOUTFILE=$setup" -DMUI_FINISHPAGE_NOAUTOCLOSE "$source_dir/packaging/windows/quenlith-helper.nsi" ||
    fail "the installer could not be made"

# A fresh start: nothing installed by an earlier run.
windows_var() { "$wine" cmd /c echo "%$1%" | tr -d '\r'; }
unix() { "$wine" winepath -u "$1" | tr -d '\r'; }
local_app=$(windows_var LOCALAPPDATA) roaming=$(windows_var APPDATA)
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quenlith Helper'
rm -rf "$(unix "$local_app\\Programs\\Quenlith Helper")" "$(unix "$roaming\\Quenlith Helper")" \
    "$(unix "$roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Quenlith Helper.lnk")"
"$wine" reg delete "$key" /f >/dev/null 2>&1 || true
wine_end_session

# A grey screen, on which the black panel and openbox's outlines show.
xsetroot -solid '#707880'
mkdir -p "$out"

# Bounds for a run gone wrong; every wait ends as soon as its condition holds.
limit=60
# until_true COMMAND...: runs COMMAND until it succeeds, at most $limit s.
until_true() {
    local deadline=$((SECONDS + limit))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}
# area ID: the window ID's area on the screen with its frame (from _NET_FRAME_EXTENTS), as
# WxH+X+Y.
area() {
    local info x y w h l=0 r=0 t=0 b=0
    info=$(xwininfo -id "$1")
    x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
    y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
    w=$(sed -n 's/.*Width: *//p' <<<"$info")
    h=$(sed -n 's/.*Height: *//p' <<<"$info")
    read -r l r t b < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ',') || true
    echo "$((w + ${l:-0} + ${r:-0}))x$((h + ${t:-0} + ${b:-0}))+$((x - ${l:-0}))+$((y - ${t:-0}))"
}
# differ A B: whether the pictures A and B differ by more than a text caret (the licence's box
# has one, which blinks).
differ() {
    local pixels
    pixels=$(compare -metric AE "$1" "$2" null: 2>&1) || true
    pixels=${pixels%% *}
    # Not a number: the pictures cannot be compared (another size), so they differ.
    [[ $pixels =~ ^[0-9]+$ ]] || return 0
    [ "$pixels" -gt 40 ]
}
# settle GEOMETRY PREVIOUS OUT: waits until the screen's GEOMETRY differs from the picture
# PREVIOUS (a file, or "" for none) and then stays the same, but for a caret, for three looks in
# a row; saves the last look as OUT.
settle() {
    local deadline=$((SECONDS + limit)) same=0 last=$work/last.ppm now=$work/now.ppm
    rm -f "$last"
    while [ $SECONDS -lt $deadline ]; do
        import -window root -crop "$1" +repage "ppm:$now"
        if [ -n "$2" ] && ! differ "$now" "$2"; then
            same=0
        elif [ -f "$last" ] && ! differ "$now" "$last"; then
            same=$((same + 1))
            if [ $same -ge 2 ]; then
                mv "$now" "$3"
                return 0
            fi
        else
            same=0
        fi
        mv "$now" "$last"
        sleep 0.2
    done
    return 1
}
# save PPM NAME: the picture as a small PNG in the output folder.
save() {
    convert "$1" -strip -define png:compression-level=9 "$out/$2"
    echo "$out/$2: $(identify -format '%wx%h' "$out/$2"), $(stat -c %s "$out/$2") bytes"
}

"$wine" "$setup" >"$work/setup.log" 2>&1 &
installer=$(xdotool search --sync --onlyvisible --name '^Quenlith Helper Setup$' | head -1)
geometry=$(area "$installer")
previous=
page=0
for name in welcome licence folder progress finish; do
    page=$((page + 1))
    if [ "$name" = progress ]; then
        # The page is done when the uninstall entry, made last, is there.
        until_true "$wine" reg query "$key" /v EstimatedSize >/dev/null 2>&1 || fail "the installer did not finish"
    fi
    settle "$geometry" "$previous" "$work/$page.ppm" || fail "the installer's $name page did not settle"
    save "$work/$page.ppm" "windows-setup-$page-$name.png"
    previous=$work/$page.ppm
    # Each page's default button: Next, I Agree, Install, Next, Finish (which starts the program).
    xdotool windowactivate --sync "$installer" key Return
done

# The program, started by the finish page in its settings folder, with the default folders.
main=$(xdotool search --sync --onlyvisible --name '^Quenlith helper$' | head -1)
installer_gone() { ! xdotool search --onlyvisible --name '^Quenlith Helper Setup$' >/dev/null; }
until_true installer_gone || fail "the installer's window stayed after Finish"
xdotool windowactivate --sync "$main"

# Alt+Tab: openbox's list of windows, an override-redirect window centred on the screen.
popup() {
    local id
    for id in $(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p'); do
        xwininfo -id "$id" | grep -q 'Override Redirect State: yes' || continue
        xwininfo -id "$id" | grep -q 'Map State: IsViewable' || continue
        [ "$(xwininfo -id "$id" | sed -n 's/.*Height: *//p')" -gt 30 ] || continue
        echo "$id"
        return 0
    done
    return 1
}
xdotool keydown alt key Tab
trap 'xdotool keyup alt; wine_end_session; rm -rf "$work"' EXIT
until_true popup >/dev/null || fail "Alt+Tab showed no window list"
list=$(popup)
# From the outline around the main window (its whole X window, of which the panel is the
# visible part) to the list's lower right corner.
read -r x y < <(xdotool getwindowgeometry "$main" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
read -r lx ly < <(xdotool getwindowgeometry "$list" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
read -r lw lh < <(xdotool getwindowgeometry "$list" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p')
margin=12
left=$((x - margin)) top=$((y - margin))
settle "$((lx + lw + margin - left))x$((ly + lh + margin - top))+$left+$top" "" "$work/icon.ppm" ||
    fail "the Alt+Tab list did not settle"
save "$work/icon.ppm" windows-icon.png
