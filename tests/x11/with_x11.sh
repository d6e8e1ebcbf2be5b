#!/usr/bin/env bash
# Runs a command on a private X server (Xvfb) with a real window manager (openbox), then stops
# both. Usage: with_x11.sh COMMAND [ARG...]
# When the display cannot be made ready the command does not run: the script says why, prints
# the server's and the window manager's logs, and exits 1.
set -u
# Listing a test program's tests (at build time) needs no display: it lists them offscreen.
case " $* " in
*" --gtest_list_tests "*) exec env -u DISPLAY "$@" ;;
esac
for tool in Xvfb openbox xmessage xprop xwininfo; do
    if ! command -v "$tool" >/dev/null; then
        echo "with_x11.sh: Xvfb, openbox and x11-utils are needed ($tool is missing)" >&2
        exit 1
    fi
done
work=$(mktemp -d)
xvfb=
wm=
probe=
trap 'kill $probe $wm $xvfb 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# Bounds for a start that has gone wrong, not timings: every wait below ends as soon as its
# condition holds, and a machine under load can take many seconds.
limit=60
fail() {
    echo "with_x11.sh: $*" >&2
    for log in "$work"/*.log; do
        echo "---- $(basename "$log")" >&2
        cat "$log" >&2
    done
    exit 1
}
alive() { kill -0 "$1" 2>/dev/null; }

# -noreset: otherwise the server resets whenever its last client disconnects, which drops the
# window manager's connection if that happens while it is still setting up.
# -displayfd picks a free display number and writes it once the server accepts connections.
Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
deadline=$((SECONDS + limit))
until [ -s "$work/display" ]; do
    alive "$xvfb" || fail "Xvfb exited"
    [ $SECONDS -lt $deadline ] || fail "Xvfb did not start within $limit s"
    sleep 0.05
done
export DISPLAY=":$(cat "$work/display")"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# No session bus belongs to this private display; without this, Qt tries to start one over X11,
# fails, and libdbus leaks what it allocated (which the leak checker reports).
export DBUS_SESSION_BUS_ADDRESS=disabled:

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
# The window manager announces itself (and what it supports: xdotool activates windows only
# through _NET_ACTIVE_WINDOW) before it manages windows.
announced() {
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' &&
        xprop -root _NET_SUPPORTED 2>/dev/null | grep -qw _NET_ACTIVE_WINDOW
}
deadline=$((SECONDS + limit))
until announced; do
    alive "$wm" || fail "openbox exited"
    [ $SECONDS -lt $deadline ] || fail "openbox did not announce itself within $limit s"
    sleep 0.05
done

# So the display is ready once a probe window has been mapped through the window manager; it is
# gone before the command runs. Now and then openbox leaves a new window unmapped until some
# other event reaches it: a root window property changed on each retry is such an event.
xmessage -title with-x11-probe -geometry +0+0 probe >"$work/probe.log" 2>&1 &
probe=$!
deadline=$((SECONDS + limit))
poke=0
until xwininfo -name with-x11-probe 2>/dev/null | grep -q IsViewable; do
    alive "$wm" || fail "openbox exited"
    alive "$probe" || fail "the probe window's program exited"
    [ $SECONDS -lt $deadline ] || fail "openbox did not map the probe window within $limit s"
    poke=$((poke + 1))
    xprop -root -f _QUENLITH_POKE 32c -set _QUENLITH_POKE "$poke" 2>/dev/null
    sleep 0.05
done
kill "$probe" 2>/dev/null
wait "$probe" 2>/dev/null
probe=
xprop -root -remove _QUENLITH_POKE 2>/dev/null

"$@"
status=$?
# A test that ran without its window manager proves nothing, whatever it returned.
if ! alive "$wm"; then
    echo "with_x11.sh: openbox exited while the command ran (its status: $status)" >&2
    cat "$work/openbox.log" >&2
    [ $status -ne 0 ] || status=1
fi
exit $status
