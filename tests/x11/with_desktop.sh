#!/usr/bin/env bash
# Runs a command on a private desktop of its own, then stops the desktop.
# Usage: with_desktop.sh [--skip-status N] DESKTOP COMMAND [ARG...]
#   openbox  Xvfb with openbox (a plain X11 desktop)
#   mutter   GNOME's compositor, headless, the command on its XWayland
#   kwin     Plasma's compositor (KWin), headless, the command on its XWayland
#   weston   weston's headless backend, the command on its XWayland
#   sway     sway's headless backend, the command on its XWayland
# Without DESKTOP, QUENLITH_DESKTOP names it (so ctest can pick it per test, with this script
# as the tests' launcher).
# The command runs once the window manager has announced itself and has mapped a probe window;
# it gets DISPLAY (and, on a compositor, WAYLAND_DISPLAY) and QT_QPA_PLATFORM=xcb. When the
# desktop cannot be made ready the command does not run: the script says why, prints the
# desktop's logs and exits 1, or with status N (--skip-status N) when the desktop is a compositor
# (ctest counts that status as a skip; Xvfb and openbox are needed by every X11 test, so they
# fail it).
set -u
skip_status=
if [ "${1:-}" = --skip-status ] && [ $# -ge 2 ]; then
    skip_status=$2
    shift 2
fi
case "${1:-}" in
openbox | mutter | kwin | weston | sway) desktop=$1 && shift ;;
*) desktop=${QUENLITH_DESKTOP:-} ;;
esac
# Listing a test program's tests (at build time) needs no display: it lists them offscreen.
case " $* " in
*" --gtest_list_tests "*) exec env -u DISPLAY -u WAYLAND_DISPLAY "$@" ;;
esac
if [ -z "$desktop" ] || [ $# -eq 0 ]; then
    echo "usage: with_desktop.sh [--skip-status N] openbox|mutter|kwin|weston|sway COMMAND [ARG...]" >&2
    exit 2
fi
me="with_desktop.sh ($desktop)"

work=$(mktemp -d)
server=     # the X server or the compositor, leader of its own process group
wm=         # openbox
probe=
stop() {
    [ -z "$probe" ] || kill "$probe" 2>/dev/null
    [ -z "$wm" ] || kill "$wm" 2>/dev/null
    # The server or compositor leads a process group of its own (its session command, its bus
    # and XWayland are in it): the group goes, and anything that outlives a polite request is
    # killed.
    if [ -n "$server" ]; then
        kill -- -"$server" 2>/dev/null
        local deadline=$((SECONDS + 10))
        while kill -0 -- -"$server" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
            sleep 0.05
        done
        kill -KILL -- -"$server" 2>/dev/null
    fi
    wait 2>/dev/null
    rm -rf "$work"
}
trap stop EXIT

# Bounds for a start that has gone wrong, not timings: every wait below ends as soon as its
# condition holds, and a machine under load can take many seconds.
limit=90
compositor=false
[ "$desktop" = openbox ] || compositor=true
fail() {
    echo "$me: $*" >&2
    for log in "$work"/*.log; do
        [ -e "$log" ] || continue
        echo "---- $(basename "$log")" >&2
        cat "$log" >&2
    done
    exit 1
}
# A desktop that cannot start: a failure, or a skip for ctest.
cannot_start() {
    if $compositor && [ -n "$skip_status" ]; then
        (fail "$* (skipped)")
        exit "$skip_status"
    fi
    fail "$*"
}
alive() { kill -0 "$1" 2>/dev/null; }
needs() {
    for tool in "$@"; do
        command -v "$tool" >/dev/null || cannot_start "$tool is not installed (scripts/deps.sh test installs it)"
    done
}
needs xmessage xprop xwininfo

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# A compositor runs this as its session command: it tells the script the session's display
# and then holds the session open until the script ends it.
start_session_command() {
    cat >"$work/session" <<EOF
#!/bin/sh
{ echo "DISPLAY=\${DISPLAY:-}"; echo "WAYLAND_DISPLAY=\${WAYLAND_DISPLAY:-}"
  echo "XAUTHORITY=\${XAUTHORITY:-}"; } >"$work/env.tmp" &&
    mv "$work/env.tmp" "$work/env"
exec sleep infinity
EOF
    chmod +x "$work/session"
}

case $desktop in
openbox)
    needs Xvfb openbox
    # -noreset: otherwise the server resets whenever its last client disconnects, which drops
    # the window manager's connection if that happens while it is still setting up.
    # -displayfd picks a free display number and writes it once the server accepts connections.
    setsid Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" \
        2>"$work/xvfb.log" &
    server=$!
    deadline=$((SECONDS + limit))
    until [ -s "$work/display" ]; do
        alive "$server" || cannot_start "Xvfb exited"
        [ $SECONDS -lt $deadline ] || cannot_start "Xvfb did not start within $limit s"
        sleep 0.05
    done
    export DISPLAY=":$(cat "$work/display")"
    unset WAYLAND_DISPLAY
    ;;
mutter)
    needs dbus-run-session mutter Xwayland
    start_session_command
    setsid dbus-run-session -- mutter --wayland --headless --virtual-monitor 1280x1024 -- \
        "$work/session" >"$work/mutter.log" 2>&1 &
    server=$!
    ;;
kwin)
    needs dbus-run-session kwin_wayland Xwayland
    start_session_command
    # The installed binary carries file capabilities, which a container may refuse to execute;
    # a plain copy runs everywhere. Its Qt platform plugin loads only under its own name.
    mkdir "$work/bin"
    cp "$(command -v kwin_wayland)" "$work/bin/kwin_wayland" || cannot_start "cannot copy kwin_wayland"
    setsid dbus-run-session -- "$work/bin/kwin_wayland" --virtual --xwayland --width 1280 --height 1024 \
        --no-lockscreen --exit-with-session "$work/session" >"$work/kwin.log" 2>&1 &
    server=$!
    ;;
weston)
    needs weston Xwayland
    start_session_command
    printf '[core]\nxwayland=true\n[shell]\nbackground-color=0xff000000\npanel-position=none\n[autolaunch]\npath=%s\nwatch=true\n' \
        "$work/session" >"$work/weston.ini"
    setsid weston --backend=headless-backend.so --width=1280 --height=1024 --xwayland \
        --config="$work/weston.ini" --socket=wayland-quenlith >"$work/weston.log" 2>&1 &
    server=$!
    ;;
sway)
    needs sway Xwayland
    start_session_command
    printf 'output HEADLESS-1 resolution 1280x1024\nxwayland enable\nexec %s\n' "$work/session" \
        >"$work/sway.config"
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
        setsid sway --config "$work/sway.config" >"$work/sway.log" 2>&1 &
    server=$!
    ;;
esac

if $compositor; then
    deadline=$((SECONDS + limit))
    until [ -s "$work/env" ]; do
        alive "$server" || cannot_start "$desktop exited before its session started"
        [ $SECONDS -lt $deadline ] || cannot_start "$desktop did not start its session within $limit s"
        sleep 0.05
    done
    while IFS= read -r line; do
        case $line in
        *=) unset "${line%=}" ;;
        *) export "${line?}" ;;
        esac
    done <"$work/env"
    [ -n "${DISPLAY:-}" ] || cannot_start "$desktop started no XWayland (its session has no DISPLAY)"
fi
export QT_QPA_PLATFORM=xcb
# No session bus belongs to this private display; without this, Qt tries to start one over X11,
# fails, and libdbus leaks what it allocated (which the leak checker reports).
export DBUS_SESSION_BUS_ADDRESS=disabled:

if [ "$desktop" = openbox ]; then
    setsid openbox --sm-disable >"$work/openbox.log" 2>&1 &
    wm=$!
else
    wm=$server
fi
# The window manager announces itself (and what it supports: xdotool activates windows only
# through _NET_ACTIVE_WINDOW) before it manages windows.
announced() {
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' &&
        xprop -root _NET_SUPPORTED 2>/dev/null | grep -qw _NET_ACTIVE_WINDOW
}
deadline=$((SECONDS + limit))
until announced; do
    alive "$wm" || cannot_start "$desktop exited"
    [ $SECONDS -lt $deadline ] || cannot_start "$desktop's window manager did not announce itself within $limit s"
    sleep 0.05
done

# So the display is ready once a probe window has been mapped through the window manager; it is
# gone before the command runs. Now and then openbox leaves a new window unmapped until some
# other event reaches it: a root window property changed on each retry is such an event.
xmessage -title with-desktop-probe -geometry +0+0 probe >"$work/probe.log" 2>&1 &
probe=$!
deadline=$((SECONDS + limit))
poke=0
until xwininfo -name with-desktop-probe 2>/dev/null | grep -q IsViewable; do
    alive "$wm" || cannot_start "$desktop exited"
    alive "$probe" || cannot_start "the probe window's program exited"
    [ $SECONDS -lt $deadline ] || cannot_start "$desktop did not map the probe window within $limit s"
    poke=$((poke + 1))
    xprop -root -f _QUENLITH_POKE 32c -set _QUENLITH_POKE "$poke" 2>/dev/null
    sleep 0.05
done
kill "$probe" 2>/dev/null
wait "$probe" 2>/dev/null
probe=
deadline=$((SECONDS + limit))
while xwininfo -name with-desktop-probe >/dev/null 2>&1; do
    alive "$wm" || cannot_start "$desktop exited"
    [ $SECONDS -lt $deadline ] || cannot_start "the probe window stayed after its program ended"
    sleep 0.05
done
xprop -root -remove _QUENLITH_POKE 2>/dev/null

"$@"
status=$?
# A test that ran without its window manager proves nothing, whatever it returned.
if ! alive "$wm"; then
    echo "$me: $desktop exited while the command ran (its status: $status)" >&2
    for log in "$work"/*.log; do
        echo "---- $(basename "$log")" >&2
        cat "$log" >&2
    done
    [ $status -ne 0 ] || status=1
fi
exit $status
