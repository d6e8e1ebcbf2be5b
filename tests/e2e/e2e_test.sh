#!/usr/bin/env bash
# One user's session with the real program on an X server with a window manager (run it
# through with_x11.sh): settings pointing at two real folders, downloads arriving, alerts,
# a folder change by prompt, collapse and restore, the file list, and "X".
# Usage: e2e_test.sh PROGRAM
set -euo pipefail
program=$(realpath "$1")
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

# wait_for SECONDS COMMAND...: retries COMMAND every 0.1 s until it succeeds, for at most SECONDS.
# The waits below use $limit: a bound for a failure, not a timing, since each wait ends as soon
# as its condition holds and a machine busy with many test displays can take many seconds.
limit=60
wait_for() {
    local deadline=$((SECONDS + $1)); shift
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}
visible() { xdotool search --onlyvisible --name "$1"; }
not_visible() { ! visible "$1"; }
gone() { ! xdotool search --onlyvisible --name . | grep -qx "$1"; }
# click WINDOW X Y: a left click at (X, Y) pixels inside WINDOW.
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
# settings_are SHARED MP3 MOVE ALERT: the settings file holds exactly that record line.
settings_are() { printf '"%s","%s",%s,%s\r\n' "$@" | cmp -s - "$work/run/qnlset.dat"; }
shared_holds_only() { [ "$(ls -A "$work/shared")" = "$1" ]; }

mkdir -p "$work/run" "$work/shared" "$work/mp3s" "$work/shared2"
printf '"%s/","%s/",1,0\r\n' "$work/shared" "$work/mp3s" >"$work/run/qnlset.dat"

step "start in a fresh working directory with Move files on"
(cd "$work/run" && exec "$program") &
pid=$!
wait_for $limit visible '^Quenlith helper$' || fail "the panel did not show"
panel=$(visible '^Quenlith helper$' | head -n 1)
settings_are "$work/shared/" "$work/mp3s/" 1 0 || fail "start-up changed the file"

step "downloads arrive: three mp3 files of mixed case and a text file"
head -c 300000 /dev/urandom >"$work/song-b"
# As clients finish a download: written under another name, then renamed. Written an hour ago, so
# that the program does not wait for a client that might still come back to them.
for name in b.mp3 A.MP3 c.Mp3; do cp "$work/song-b" "$work/shared/$name.part-$$"; done
touch -d '1 hour ago' "$work/shared/"*.part-$$
for name in b.mp3 A.MP3 c.Mp3; do mv "$work/shared/$name.part-$$" "$work/shared/$name"; done
echo "notes" >"$work/shared/notes.txt"
# A pass runs every 7.5 s: within one pass (and the time to the first) they are gone.
wait_for $limit shared_holds_only notes.txt || fail "the mp3 files were not moved: $(ls -A "$work/shared")"
for name in A.MP3 b.mp3 c.Mp3; do
    cmp -s "$work/song-b" "$work/mp3s/$name" || fail "$name arrived damaged or not at all"
done
# Moved in name order, without regard to case: each one renamed into place after the one before.
order=$(cd "$work/mp3s" && stat -c '%z %n' A.MP3 b.mp3 c.Mp3 | sort | awk '{print $4}' | tr '\n' ' ')
[ "$order" = "A.MP3 b.mp3 c.Mp3 " ] || fail "moved in the order $order"

step "Show alert on: one alert per moved file"
click "$panel" 89 68
wait_for $limit settings_are "$work/shared/" "$work/mp3s/" 1 1 ||
    fail "toggling Show alert did not write the file: $(od -c "$work/run/qnlset.dat")"
echo one >"$work/x1.mp3" && echo two >"$work/x2.mp3" && touch -d '1 hour ago' "$work/x1.mp3" "$work/x2.mp3"
mv "$work/x1.mp3" "$work/x2.mp3" "$work/shared/"
for n in 1 2; do
    wait_for $limit visible '^Quenlith Helper 1.2$' || fail "alert $n did not show"
    alert=$(visible '^Quenlith Helper 1.2$' | head -n 1)
    xdotool windowactivate --sync "$alert" key Return
    wait_for $limit gone "$alert" || fail "alert $n did not close"
done
sleep 1
not_visible '^Quenlith Helper 1.2$' || fail "a third alert showed"
[ -f "$work/mp3s/x1.mp3" ] && [ -f "$work/mp3s/x2.mp3" ] || fail "alerted files are not in the mp3 folder"

step "change the shared folder by its prompt"
click "$panel" 36 32
wait_for $limit visible '^Quenlith Helper 1.2$' || fail "the prompt did not show"
prompt=$(visible '^Quenlith Helper 1.2$' | head -n 1)
xdotool windowactivate --sync "$prompt"
xdotool key ctrl+a
xdotool type --delay 5 "$work/shared2/"
xdotool key Return
wait_for $limit settings_are "$work/shared2/" "$work/mp3s/" 1 1 ||
    fail "the change was not saved exactly: $(od -c "$work/run/qnlset.dat")"

step "collapse into the bar and restore"
before=$(xdotool getwindowgeometry "$panel" | sed -n 's/.*Position: //p')
click "$panel" 357 16
wait_for $limit visible '^Form2$' || fail "the bar did not show"
wait_for $limit not_visible '^Quenlith helper$' || fail "the panel stayed visible"
bar=$(visible '^Form2$' | head -n 1)
click "$bar" 36 9
wait_for $limit visible '^Quenlith helper$' || fail "the panel did not come back"
wait_for $limit not_visible '^Form2$' || fail "the bar stayed"
after=$(xdotool getwindowgeometry "$panel" | sed -n 's/.*Position: //p')
[ "$before" = "$after" ] || fail "the panel moved from $before to $after"

step "current files"
echo "x" >"$work/shared2/list-me.txt"
click "$panel" 346 68
wait_for $limit visible '^File list$' || fail "the file list did not show"

step "X ends the program, also with the file list open"
click "$panel" 377 16
ended() { ! kill -0 "$pid"; }
wait_for $limit ended || fail "the program did not end"
wait "$pid" || fail "the program ended with an error"
pid=
echo "e2e: passed"
