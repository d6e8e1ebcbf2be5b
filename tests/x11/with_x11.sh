#!/usr/bin/env bash
# Runs a command on a private X server (Xvfb) with a real window manager (openbox), then stops
# both. Usage: with_x11.sh COMMAND [ARG...]
set -u
# Listing a test program's tests (at build time) needs no display: it lists them offscreen.
case " $* " in
*" --gtest_list_tests "*) exec env -u DISPLAY "$@" ;;
esac
if ! command -v Xvfb >/dev/null || ! command -v openbox >/dev/null || ! command -v xmessage >/dev/null; then
    echo "with_x11.sh: Xvfb, openbox and x11-utils are needed" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'kill "$wm" "$xvfb" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# -displayfd picks a free display number and writes it once the server accepts connections.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.05
done
[ -s "$work/display" ] || { echo "with_x11.sh: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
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
# The window manager announces itself before it manages windows, and now and then the first
# window it is given waits many seconds (up to 45 s measured here) to be mapped. So the display
# is ready once a probe window has been mapped through it; it is gone before the command runs.
for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
done
xmessage -title with-x11-probe -geometry +0+0 probe >/dev/null 2>&1 &
probe=$!
for _ in $(seq 1800); do
    xwininfo -name with-x11-probe 2>/dev/null | grep -q IsViewable && break
    sleep 0.05
done
kill "$probe" 2>/dev/null
wait "$probe" 2>/dev/null

"$@"
