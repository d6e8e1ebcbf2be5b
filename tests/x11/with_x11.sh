#!/usr/bin/env bash
# Runs a command on a private X server (Xvfb) with a real window manager (openbox), then stops
# both. Usage: with_x11.sh COMMAND [ARG...]
set -u
if ! command -v Xvfb >/dev/null || ! command -v openbox >/dev/null; then
    echo "with_x11.sh: Xvfb and openbox are needed" >&2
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
# The window manager is ready once it owns the screen's manager selection.
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
done

"$@"
