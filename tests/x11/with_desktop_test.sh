#!/usr/bin/env bash
# The display numbers of with_desktop.sh: its servers take them from QUENLITH_DISPLAY_RANGE,
# pass over a number whose lock file names a live process or whose sockets another server holds,
# take over a stale lock, give each of many runs started at once a number of its own, and leave
# no lock behind. Exit status 77 (a skip) when kwin is not installed, after the other checks.
set -u
here=$(cd "$(dirname "$0")" && pwd)
with_desktop=$here/with_desktop.sh
parallel=8
count=$((parallel + 5))
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# A block of numbers of this test's own, far above the default range: each taken as X takes
# one, by linking its lock file into place, so that runs of this test side by side get blocks
# of their own. A lock of this test names this shell (live) or, for a number that with_desktop.sh
# is to take, a process that is gone (stale).
work=$(mktemp -d)
held=()
squatter=
cleanup() {
    [ -z "$squatter" ] || { kill "$squatter" 2>/dev/null; wait "$squatter" 2>/dev/null; }
    local n pid
    for n in "${held[@]}"; do
        pid=$(tr -dc 0-9 2>/dev/null <"/tmp/.X$n-lock")
        [ "$pid" != $$ ] && [ "$pid" != "$dead" ] || rm -f "/tmp/.X$n-lock"
    done
    rm -rf "$work"
}
trap cleanup EXIT
# A process ID that names no process, now or later: the kernel gives only smaller ones.
dead=$(cat /proc/sys/kernel/pid_max)
printf '%10d\n' $$ >"$work/live"
chmod 444 "$work/live"
base=5000
while :; do
    held=()
    for ((n = base; n < base + count; n++)); do
        ln "$work/live" "/tmp/.X$n-lock" 2>/dev/null || break
        held+=("$n")
    done
    [ ${#held[@]} -eq $count ] && break
    for n in "${held[@]}"; do rm -f "/tmp/.X$n-lock"; done
    base=$((base + count))
    [ $base -lt 60000 ] || { echo "no free block of $count display numbers" >&2; exit 1; }
done
stale() {
    local n
    for n in "$@"; do
        printf '%10d\n' "$dead" >"$work/stale" && chmod 444 "$work/stale"
        rm -f "/tmp/.X$n-lock"
        ln "$work/stale" "/tmp/.X$n-lock"
        rm -f "$work/stale"
    done
}
# Runs with_desktop.sh DESKTOP with QUENLITH_DISPLAY_RANGE=RANGE, its command printing DISPLAY;
# sets status and shown (the display it gave, or what it said).
run() {
    local desktop=$1 range=$2
    shown=$(QUENLITH_DISPLAY_RANGE=$range "$with_desktop" "$desktop" sh -c 'echo "$DISPLAY"' 2>&1)
    status=$?
}
b=$base

# A number held by a live process is passed over, a stale lock is taken over, and the lock goes
# when the desktop ends.
stale $((b + 1))
run openbox "$b-$((b + 1))"
[ $status -eq 0 ] && [ "$shown" = ":$((b + 1))" ] || fail "live :$b, stale :$((b + 1)): status $status, $shown"
[ ! -e "/tmp/.X$((b + 1))-lock" ] || fail "the lock of :$((b + 1)) stayed"

# A number whose sockets a server that takes no lock file holds is passed over too.
stale $((b + 2)) $((b + 3))
Xvfb ":$((b + 2))" -displayfd 3 -nolisten tcp 3>"$work/squatter" 2>/dev/null &
squatter=$!
until [ -s "$work/squatter" ]; do
    kill -0 "$squatter" 2>/dev/null || { fail "the other Xvfb did not start"; break; }
    sleep 0.05
done
run openbox "$((b + 2))-$((b + 3))"
[ $status -eq 0 ] && [ "$shown" = ":$((b + 3))" ] || fail "another server on :$((b + 2)): status $status, $shown"
kill "$squatter"
wait "$squatter" 2>/dev/null
squatter=
[ ! -e "/tmp/.X$((b + 2))-lock" ] && [ ! -e "/tmp/.X$((b + 3))-lock" ] || fail "the locks of :$((b + 2)) and :$((b + 3)) stayed"

# No free number in the range: the command does not run.
run openbox "$b-$b"
[ $status -eq 1 ] && [[ $shown == *"no free display number in $b-$b"* ]] || fail "nothing free: status $status, $shown"
run openbox "9-3"
[ $status -eq 2 ] || fail "range 9-3: status $status, $shown"

# Runs started at once each get a number of their own from a range just large enough: each
# holds its desktop until all are up (or the first has waited 120 s), so no number is given
# again by one that has ended.
first=$((b + 5))
last=$((b + 4 + parallel))
for ((n = first; n <= last; n++)); do stale $n; done
mkdir "$work/up"
pids=()
for ((i = 0; i < parallel; i++)); do
    QUENLITH_DISPLAY_RANGE=$first-$last "$with_desktop" openbox sh -c '
        echo "$DISPLAY"
        : >"$1/$2"
        deadline=$(($(date +%s) + 120))
        while [ "$(ls "$1" | wc -l)" -lt "$3" ] && [ "$(date +%s)" -lt $deadline ]; do sleep 0.05; done' \
        sh "$work/up" "$i" "$parallel" >"$work/run$i" 2>&1 &
    pids+=($!)
done
for ((i = 0; i < parallel; i++)); do
    wait "${pids[$i]}" || fail "run $i of $parallel at once: status $? ($(cat "$work/run$i"))"
done
displays=$(cat "$work"/run* | grep -x ':[0-9]*' | sort -u)
[ "$(echo "$displays" | wc -l)" -eq $parallel ] ||
    fail "$parallel runs at once shared displays: $(for ((i = 0; i < parallel; i++)); do echo "[$i] $(cat "$work/run$i")"; done)"
for d in $displays; do
    [ "${d#:}" -ge $first ] && [ "${d#:}" -le $last ] || fail "display $d is outside $first-$last"
done

# kwin's XWayland takes its number from the range as well.
stale $((b + 4))
run kwin "$((b + 4))-$((b + 4))"
kwin_status=$status
if [ $failures -ne 0 ]; then
    exit 1
fi
if [ $kwin_status -ne 0 ] && [[ $shown == *"is not installed"* ]]; then
    echo "kwin cannot run here: $shown" >&2
    exit 77
fi
[ $kwin_status -eq 0 ] && [ "$shown" = ":$((b + 4))" ] || { echo "FAIL: kwin: status $kwin_status, $shown" >&2; exit 1; }
echo "display numbers: all checks passed"
