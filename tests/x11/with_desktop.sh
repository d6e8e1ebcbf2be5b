#!/usr/bin/env bash
# Runs a command on a private desktop of its own, then stops the desktop.
# Usage: with_desktop.sh [--skip-status N] [--nested] DESKTOP COMMAND [ARG...]
#   openbox  Xvfb with openbox (a plain X11 desktop)
#   mutter   GNOME's compositor, headless, the command on its XWayland
#   kwin     Plasma's compositor (KWin), headless, the command on its XWayland
#   weston   weston's headless backend, the command on its XWayland
#   sway     sway's headless backend, the command on its XWayland (sway refuses to run as root:
#            then it runs as nobody)
# --nested: the compositor draws its screen into a window on a private Xvfb instead; that
# display, which QUENLITH_DESKTOP_SCREEN names, then holds the picture that a user would see.
# Without DESKTOP, QUENLITH_DESKTOP names it, with " nested" after it for --nested (so ctest can
# pick it per test, with this script as the tests' launcher).
# The command runs once the window manager has announced itself and has mapped a probe window;
# it gets DISPLAY (and, on a compositor, WAYLAND_DISPLAY) and QT_QPA_PLATFORM=xcb. When the
# desktop cannot be made ready the command does not run: the script says why, prints the
# desktop's logs and exits 1, or with status N (--skip-status N) when the desktop is a compositor
# (ctest counts that status as a skip; Xvfb and openbox are needed by every X11 test, so they
# fail it).
# The X servers started here take their display numbers from QUENLITH_DISPLAY_RANGE
# (FIRST-LAST, default 100-499): Xvfb always, a compositor's XWayland where the compositor can be
# told one (see take_display).
set -u
skip_status=
nested=false
while :; do
    case "${1:-}" in
    --skip-status) [ $# -ge 2 ] && skip_status=$2 && shift 2 || break ;;
    --nested) nested=true && shift ;;
    *) break ;;
    esac
done
case "${1:-}" in
openbox | mutter | kwin | weston | sway) desktop=$1 && shift ;;
*)
    desktop=${QUENLITH_DESKTOP:-}
    case $desktop in
    *" nested") desktop=${desktop% nested} && nested=true ;;
    esac
    ;;
esac
# Listing a test program's tests (at build time) needs no display: it lists them offscreen.
case " $* " in
*" --gtest_list_tests "*) exec env -u DISPLAY -u WAYLAND_DISPLAY "$@" ;;
esac
if [ -z "$desktop" ] || [ $# -eq 0 ]; then
    echo "usage: with_desktop.sh [--skip-status N] [--nested] openbox|mutter|kwin|weston|sway COMMAND [ARG...]" >&2
    exit 2
fi
me="with_desktop.sh ($desktop)"
range=${QUENLITH_DISPLAY_RANGE:-100-499}
if ! [[ $range =~ ^([0-9]+)-([0-9]+)$ ]] || ((10#${BASH_REMATCH[1]} > 10#${BASH_REMATCH[2]})); then
    echo "$me: QUENLITH_DISPLAY_RANGE is FIRST-LAST, two display numbers, the first not above the last (not '$range')" >&2
    exit 2
fi
first_display=$((10#${BASH_REMATCH[1]}))
last_display=$((10#${BASH_REMATCH[2]}))

work=$(mktemp -d)
server=     # the X server or the compositor, leader of its own process group
xvfb=       # the Xvfb that shows a nested compositor, leader of its own process group
xvfb_display=
wm=         # openbox
probe=
displays=() # the display numbers whose lock files this script holds
sockets=()  # the socket files it made itself (kwin's)
stop() {
    [ -z "$probe" ] || kill "$probe" 2>/dev/null
    [ -z "$wm" ] || kill "$wm" 2>/dev/null
    # The server or compositor leads a process group of its own (its session command, its bus
    # and XWayland are in it): the group goes, and anything that outlives a polite request is
    # killed.
    local group
    for group in $server $xvfb; do
        kill -- -"$group" 2>/dev/null
        local deadline=$((SECONDS + 10))
        while kill -0 -- -"$group" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
            sleep 0.05
        done
        kill -KILL -- -"$group" 2>/dev/null
    done
    wait 2>/dev/null
    # Only once their servers are gone.
    local n
    for n in "${sockets[@]}"; do
        rm -f "/tmp/.X11-unix/X$n"
    done
    for n in "${displays[@]}"; do
        rm -f "/tmp/.X$n-lock"
    done
    rm -rf "$work"
}
trap stop EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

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
# and then holds the session open while the script runs: it reads the fifo `hold`, which the
# script alone keeps open for writing, so the session (and with it the compositor) ends also
# when the script is killed outright.
start_session_command() {
    mkfifo "$work/hold"
    cat >"$work/session" <<EOF
#!/bin/sh
{ echo "DISPLAY=\${DISPLAY:-}"; echo "WAYLAND_DISPLAY=\${WAYLAND_DISPLAY:-}"
  echo "XAUTHORITY=\${XAUTHORITY:-}"; } >"$work/env.tmp" &&
    mv "$work/env.tmp" "$work/env"
exec cat "$work/hold" >/dev/null
EOF
    chmod +x "$work/session"
}

# Takes the first free display number of the range for a server started here, as X servers
# take theirs: a lock file /tmp/.X<n>-lock that holds a process ID, linked into place (a link
# replaces nothing, so of two takers one gets it). A lock whose process is gone is stale and
# goes, under a lock of /tmp that these scripts take first, so that two of them never both
# judge one stale and then remove the other's new lock. The lock holds this script's ID and goes
# when it ends. Sets display_number.
# mutter (43), weston (10) and sway (1.7) cannot be told their XWayland's number: each takes
# the first free one from 0 up, by the same lock files, so clear of the numbers taken here but
# outside the range. kwin can be told it, with the sockets (see kwin below).
take_display() {
    local mutex n lock pid tmp
    exec {mutex}</tmp
    flock "$mutex"
    for ((n = first_display; n <= last_display; n++)); do
        lock=/tmp/.X$n-lock
        if [ -e "$lock" ] || [ -L "$lock" ]; then
            pid=$(tr -dc 0-9 2>/dev/null <"$lock")
            if [ -z "$pid" ] || [ -d "/proc/$((10#$pid))" ]; then
                continue
            fi
            rm -f "$lock" 2>/dev/null || continue
        fi
        tmp=$(mktemp /tmp/.tX-lock.XXXXXX) || break
        printf '%10d\n' $$ >"$tmp" && chmod 444 "$tmp"
        if ln "$tmp" "$lock" 2>/dev/null; then
            rm -f "$tmp"
            displays+=("$n")
            display_number=$n
            exec {mutex}<&-
            return 0
        fi
        rm -f "$tmp"
    done
    exec {mutex}<&-
    cannot_start "no free display number in $first_display-$last_display (QUENLITH_DISPLAY_RANGE)"
}

# Starts Xvfb on a display number of the range; sets xvfb and xvfb_display.
# -noreset: otherwise the server resets whenever its last client disconnects, which drops the
# window manager's connection if that happens while it is still setting up.
# -displayfd writes the display number once the server accepts connections (and keeps Xvfb from
# taking the lock file, which is this script's).
start_xvfb() {
    needs Xvfb
    while :; do
        take_display
        : >"$work/display"
        setsid Xvfb ":$display_number" -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp \
            3>"$work/display" 2>"$work/xvfb.log" &
        xvfb=$!
        local deadline=$((SECONDS + limit))
        until [ -s "$work/display" ]; do
            if ! alive "$xvfb"; then
                # A server that takes no lock file has the number: the next one (this one stays
                # locked, so the next take passes it over).
                grep -q 'server already running' "$work/xvfb.log" && continue 2
                cannot_start "Xvfb exited"
            fi
            [ $SECONDS -lt $deadline ] || cannot_start "Xvfb did not start within $limit s"
            sleep 0.05
        done
        break
    done
    xvfb_display=":$(cat "$work/display")"
    [ "$xvfb_display" = ":$display_number" ] || cannot_start "Xvfb took display $xvfb_display, not :$display_number"
}
# --nested: the compositor shows its screen in a window on a private Xvfb, whose root window
# then holds the picture that a user would see (QUENLITH_DESKTOP_SCREEN names that display).
if $nested && $compositor; then
    start_xvfb
    export QUENLITH_DESKTOP_SCREEN=$xvfb_display
fi
# Runs in the background (with &): it becomes the command, so that $! is the command's.
on_parent() {
    if [ -n "$xvfb_display" ]; then
        DISPLAY=$xvfb_display exec "$@"
    else
        exec "$@"
    fi
}

case $desktop in
openbox)
    needs openbox
    start_xvfb
    server=$xvfb
    xvfb=
    export DISPLAY=$xvfb_display
    unset WAYLAND_DISPLAY
    ;;
mutter)
    needs dbus-run-session mutter Xwayland
    start_session_command
    if $nested; then
        backend=(--nested)
    else
        backend=(--headless --virtual-monitor 1280x1024)
    fi
    on_parent setsid env MUTTER_DEBUG_DUMMY_MODE_SPECS=1280x1024 dbus-run-session -- mutter --wayland "${backend[@]}" \
        -- "$work/session" >"$work/mutter.log" 2>&1 &
    server=$!
    ;;
kwin)
    needs dbus-run-session kwin_wayland Xwayland
    start_session_command
    # The installed binary carries file capabilities, which a container may refuse to execute;
    # a plain copy runs everywhere. Its Qt platform plugin loads only under its own name.
    mkdir "$work/bin"
    cp "$(command -v kwin_wayland)" "$work/bin/kwin_wayland" || cannot_start "cannot copy kwin_wayland"
    if $nested; then
        backend=(--x11-display "$xvfb_display")
    else
        backend=(--virtual)
    fi
    # Its XWayland gets a display number of the range: kwin takes the sockets it listens on
    # (--xwayland-fd) and the number (--xwayland-display) from its caller, and perl (Debian's
    # perl-base) opens them as an X server would, the abstract one first, after --xwayland-fd.
    # It marks busy when another server has them, sockets once it listens.
    listen='use Socket;
        my ($n, $mark, @command) = @ARGV;
        $^F = 1000; # the sockets stay open in the command
        mkdir "/tmp/.X11-unix" and chmod 01777, "/tmp/.X11-unix";
        my @sockets;
        for my $name ("\0/tmp/.X11-unix/X$n", "/tmp/.X11-unix/X$n") {
            unlink $name unless $name =~ /^\0/;
            socket(my $socket, AF_UNIX, SOCK_STREAM, 0) or die "socket: $!\n";
            if (!bind($socket, pack_sockaddr_un($name))) {
                $!{EADDRINUSE} or die "bind :$n: $!\n";
                open(my $busy, ">", "$mark/busy");
                exit 75;
            }
            listen($socket, SOMAXCONN) or die "listen :$n: $!\n";
            push @sockets, $socket;
        }
        open(my $listening, ">", "$mark/sockets") or die "$mark/sockets: $!\n";
        close $listening;
        exec @command, map { ("--xwayland-fd", fileno $_) } @sockets or die "$command[0]: $!\n";'
    needs perl
    while :; do
        take_display
        rm -f "$work/busy" "$work/sockets"
        setsid dbus-run-session -- perl -e "$listen" "$display_number" "$work" "$work/bin/kwin_wayland" \
            "${backend[@]}" --xwayland --xwayland-display ":$display_number" --width 1280 --height 1024 \
            --no-lockscreen --exit-with-session "$work/session" >"$work/kwin.log" 2>&1 &
        server=$!
        deadline=$((SECONDS + limit))
        until [ -e "$work/sockets" ]; do
            if [ -e "$work/busy" ]; then
                # Another server, one that takes no lock file, has the number: the next one.
                wait "$server"
                continue 2
            fi
            alive "$server" || cannot_start "kwin exited before it listened on :$display_number"
            [ $SECONDS -lt $deadline ] || cannot_start "kwin did not listen on :$display_number within $limit s"
            sleep 0.05
        done
        sockets+=("$display_number")
        break
    done
    ;;
weston)
    needs weston Xwayland
    start_session_command
    printf '[core]\nxwayland=true\n[shell]\npanel-position=none\n[autolaunch]\npath=%s\nwatch=true\n' \
        "$work/session" >"$work/weston.ini"
    if $nested; then
        backend=x11-backend.so
    else
        backend=headless-backend.so
    fi
    on_parent setsid weston --backend=$backend --width=1280 --height=1024 --xwayland \
        --config="$work/weston.ini" --socket=wayland-quenlith >"$work/weston.log" 2>&1 &
    server=$!
    ;;
sway)
    needs sway Xwayland setpriv xhost
    $nested && cannot_start "sway runs headless only here"
    # sway refuses to run as root: it runs as nobody, in a runtime folder of that user, and its
    # session lets this user's programs onto its XWayland.
    if [ "$(id -u)" -eq 0 ]; then
        sway_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    else
        sway_user=()
    fi
    mkdir -m 700 "$work/sway"
    mkfifo "$work/hold"
    cat >"$work/sway/session" <<SESSION
#!/bin/sh
xhost +si:localuser:$(id -un) >/dev/null &&
    { echo "DISPLAY=\${DISPLAY:-}"; echo "WAYLAND_DISPLAY=\$XDG_RUNTIME_DIR/\${WAYLAND_DISPLAY:-}"; } \
        >"$work/sway/env.tmp" && mv "$work/sway/env.tmp" "$work/sway/env"
cat "$work/hold" >/dev/null
exec swaymsg exit
SESSION
    chmod 755 "$work/sway/session"
    printf 'output HEADLESS-1 resolution 1280x1024\nxwayland enable\nexec %s\n' "$work/sway/session" \
        >"$work/sway/config"
    [ ${#sway_user[@]} -eq 0 ] || { chmod 711 "$work" && chown -R nobody "$work/sway" "$work/hold"; }
    (cd / && XDG_RUNTIME_DIR="$work/sway" HOME="$work/sway" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
        WLR_RENDERER=pixman exec setsid "${sway_user[@]}" sway --config "$work/sway/config") \
        >"$work/sway.log" 2>&1 &
    server=$!
    ln -s sway/env "$work/env"
    ;;
esac

if $compositor; then
    # Opened for reading and writing, which does not wait for the session's reader; the
    # commands started from here on do not get it.
    exec 9<>"$work/hold"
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
xmessage -title with-desktop-probe -geometry +0+0 probe >"$work/probe.log" 2>&1 9>&- &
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

"$@" 9>&-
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
