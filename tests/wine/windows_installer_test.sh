#!/usr/bin/env bash
# The Windows installer under Wine, as a user runs it, on a private X server with a window
# manager, in a Wine prefix of its own:
# - an older version installed silently (/S), and a qnlset.dat put in its settings folder;
# - this version installed silently over it: the program, README.txt, LICENSE.txt and the
#   uninstaller in %LOCALAPPDATA%\Programs\Quenlith Helper\, the uninstall entry of this
#   version under HKCU, the Start-menu shortcut's target the program and its working folder
#   %APPDATA%\Quenlith Helper\ (read back through Windows' own shortcut reader), qnlset.dat
#   unchanged;
# - the program started through the shortcut reads its settings there, moves a file and
#   writes qnlset.dat there;
# - with the older version's program running (started through the shortcut): held still
#   (SIGSTOP, a program that does not answer), a silent install fails with status 2 and
#   replaces nothing; running, a silent install ends it and replaces it; held still again, the
#   installer run by hand shows its Retry/Cancel box, and Retry, once the program has ended,
#   installs; the finish page's "Start" starts the new program;
# - the uninstaller while the program runs: held still, silently and in place (_?=), it fails
#   with status 2 and removes nothing; running, silently, it ends the program and removes the
#   program, the shortcut and the entry, and keeps qnlset.dat.
# Usage: windows_installer_test.sh SETUP.exe SHORTCUT_READER.exe NSI STAGE ICON VERSION PREFIX
# NSI, STAGE and ICON are what SETUP.exe was made from (packaging/windows/CMakeLists.txt); the
# older version's installer is made from them. Exits 77 (skipped) when Wine is not installed.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
setup=$(realpath "$1") reader=$(realpath "$2") nsi=$(realpath "$3") stage=$(realpath "$4") icon=$(realpath "$5")
version=$6
prefix=$(realpath -m "$7")

if [ -z "${QUENLITH_INSTALLER_TEST_ON_X11:-}" ]; then
    if [ ! -x /usr/lib/wine/wine64 ] || ! command -v wineserver >/dev/null; then
        echo "SKIP: Wine is not installed (/usr/lib/wine/wine64 and wineserver; scripts/deps.sh test installs it)"
        exit 77
    fi
    for tool in makensis file flock xdotool import compare ps; do
        command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/deps.sh test installs it)" >&2; exit 1; }
    done
    QUENLITH_INSTALLER_TEST_ON_X11=1 exec "$source_dir/tests/x11/with_x11.sh" bash "$0" "$@"
fi

. "$source_dir/tests/wine/wine-env.sh" "$prefix" --keep-display
# No menu entries or file associations of the host's desktop from the shortcuts made here.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"

work=$(mktemp -d)
program_pid=
trap 'kill -CONT $program_pid 2>/dev/null || true; wine_end_session; rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
step() { echo "== $*"; }
# A program this Wine cannot run (a 32-bit one) exits 0 without a word.
for exe in "$setup" "$reader"; do
    file -b "$exe" | grep -q '^PE32+ executable' || fail "not a 64-bit Windows program: $exe ($(file -b "$exe"))"
done

# One run at a time in the prefix, in a Wine session of its own on this display.
exec 8>"$prefix.run.lock"
flock -w 300 8 || fail "another run kept the prefix $prefix for 300 s"
wine_end_session

# run PROGRAM ARGS...: a Windows program, its output without CR; waits for every process it
# started (an uninstaller runs on from a copy of itself) by waiting for the session's end.
run() {
    "$wine" "$@" | sed 's/\r$//'
    wineserver -w
}
# The user's folders, as Windows names them and as Unix paths.
windows_var() { "$wine" cmd /c echo "%$1%" | tr -d '\r'; }
local_app=$(windows_var LOCALAPPDATA) roaming=$(windows_var APPDATA)
[ -n "$local_app" ] && [ "$local_app" != "%LOCALAPPDATA%" ] || fail "no LOCALAPPDATA in the prefix"
unix() { "$wine" winepath -u "$1" | tr -d '\r'; }
program_dir="$local_app\\Programs\\Quenlith Helper"
settings_dir="$roaming\\Quenlith Helper"
shortcut="$roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Quenlith Helper.lnk"
program_unix=$(unix "$program_dir") settings_unix=$(unix "$settings_dir") shortcut_unix=$(unix "$shortcut")
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quenlith Helper'
# value NAME: the uninstall entry's value NAME, or nothing.
value() { "$wine" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z]* *//p"; }

step "a fresh start: nothing of an earlier run"
rm -rf "$program_unix" "$settings_unix" "$shortcut_unix"
"$wine" reg delete "$key" /f >/dev/null 2>&1 || true
[ -z "$(value DisplayName)" ] || fail "the uninstall entry is still there"

step "an older version, installed silently"
old=$work/quenlith-helper-1.0.0-setup.exe
# Its program is this one with a few bytes after its end, which a program replaced by this
# version's shows; it runs as this one does.
old_stage=$work/old-stage
cp -r "$stage" "$old_stage"
printf 'an older build' >>"$old_stage/quenlith-helper.exe"
makensis -V1 -NOCD -DVERSION=1.0.0 -DVERSION4=1.0.0.0 "-DSTAGE=$old_stage" "-DICON=$icon" "-DOUTFILE=$old" "$nsi" ||
    fail "the older installer could not be made"
run "$old" /S
[ "$(value DisplayVersion)" = 1.0.0 ] || fail "the older version's entry: '$(value DisplayVersion)'"
[ -d "$settings_unix" ] || fail "the older version made no settings folder $settings_unix"
mkdir -p "$work/shared" "$work/mp3s"
windows_path() { printf 'Z:%s\\' "${1//\//\\}"; }
# With a bare LF, which the program reads and never writes: "Move files", turned on as the file is
# read, saves it at once, with CR LF.
settings=$(printf '"%s","%s",1,0' "$(windows_path "$work/shared")" "$(windows_path "$work/mp3s")")
printf '%s\n' "$settings" >"$settings_unix/qnlset.dat"
cp "$settings_unix/qnlset.dat" "$work/qnlset.dat"

step "this version over it, silently"
run "$setup" /S
for name in quenlith-helper.exe README.txt LICENSE.txt; do
    cmp -s "$stage/$name" "$program_unix/$name" || fail "$program_unix/$name is not the package's $name"
done
[ -f "$program_unix/Uninstall.exe" ] || fail "no uninstaller in $program_unix"
expected=(
    "DisplayName=Quenlith Helper"
    "DisplayVersion=$version"
    "InstallLocation=$program_dir"
    "UninstallString=\"$program_dir\\Uninstall.exe\""
    "QuietUninstallString=\"$program_dir\\Uninstall.exe\" /S"
    "DisplayIcon=$program_dir\\quenlith-helper.exe,0"
)
for pair in "${expected[@]}"; do
    [ "$(value "${pair%%=*}")" = "${pair#*=}" ] || fail "uninstall entry: ${pair%%=*} is '$(value "${pair%%=*}")', not '${pair#*=}'"
done
cmp -s "$work/qnlset.dat" "$settings_unix/qnlset.dat" || fail "the upgrade changed qnlset.dat: $(cat -A "$settings_unix/qnlset.dat")"

step "the Start-menu shortcut"
link=$(run "$reader" "$shortcut") || fail "the shortcut $shortcut cannot be read"
want=$(printf 'target=%s\nfolder=%s\narguments=' "$program_dir\\quenlith-helper.exe" "$settings_dir")
[ "$link" = "$want" ] || fail "the shortcut holds:"$'\n'"$link"$'\n'"not:"$'\n'"$want"

step "the program, started through the shortcut, in its working folder"
head -c 100000 /dev/urandom >"$work/song"
cp "$work/song" "$work/shared/song.mp3"
touch -d '1 hour ago' "$work/shared/song.mp3" # a download finished before the program starts
"$wine" start "$shortcut" >"$work/start.log" 2>&1 &
starter=$!
saved=$(printf '%s\r' "$settings")
moved_and_saved() {
    [ ! -e "$work/shared/song.mp3" ] && cmp -s "$work/song" "$work/mp3s/song.mp3" &&
        [ "$(cat "$settings_unix/qnlset.dat" 2>/dev/null)" = "$saved" ]
}
# A bound for a failure, not a timing: each check ends as soon as its condition holds.
deadline=$((SECONDS + 120))
until moved_and_saved; do
    [ $SECONDS -lt $deadline ] ||
        fail "not moved and saved: shared: $(ls -A "$work/shared"), mp3s: $(ls -A "$work/mp3s"), qnlset.dat: $(cat -A "$settings_unix/qnlset.dat"), start: $(cat "$work/start.log")"
    sleep 0.1
done
wait "$starter" || true
wine_end_session
[ "$(ls -A "$program_unix" | sort | tr '\n' ' ')" = "LICENSE.txt README.txt Uninstall.exe quenlith-helper.exe " ] ||
    fail "the program wrote into its own folder: $(ls -A "$program_unix")"

# wait_for COMMAND...: retries COMMAND every 0.1 s until it succeeds; the bound is for a failure.
wait_for() {
    local deadline=$((SECONDS + 120))
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}
main_window() { xdotool search --onlyvisible --name '^Quenlith helper$' | head -n 1 | grep .; }
# start_program: the installed program, started through the shortcut, in the settings folder;
# program_pid is then the Unix process of its main window (Wine's programs are processes).
start_program() {
    "$wine" start "$shortcut" >>"$work/start.log" 2>&1
    wait_for main_window || fail "the program did not start: $(cat "$work/start.log")"
    program_pid=$(xdotool getwindowpid "$(main_window)") || fail "the program's window has no process"
}
running() { ps -o stat= -p "$program_pid" | grep -qv '^Z'; }
ended() { ! running; }
# held: the program stopped where it is, as a program that does not answer; resume: it goes on.
held() { kill -STOP "$program_pid"; }
resume() { kill -CONT "$program_pid"; }
# installed NAME VERSION: the program of the installer NAME (old or new) and the entry of VERSION.
installed() {
    local from=$stage
    [ "$1" = new ] || from=$old_stage
    cmp -s "$from/quenlith-helper.exe" "$program_unix/quenlith-helper.exe" && [ "$(value DisplayVersion)" = "$2" ]
}
# all_there: the program, its uninstaller, the shortcut and the entry.
all_there() {
    [ -f "$program_unix/quenlith-helper.exe" ] && [ -f "$program_unix/Uninstall.exe" ] && [ -f "$shortcut_unix" ] &&
        [ -n "$(value DisplayName)" ]
}

step "the older version again, its program running from the shortcut"
run "$old" /S
installed old 1.0.0 || fail "the older version was not installed over this one"
start_program

step "a silent install while the program does not answer: status 2, nothing replaced"
held
status=0
"$wine" "$setup" /S >"$work/setup.log" 2>&1 || status=$?
[ $status -eq 2 ] || fail "the installer ended with status $status: $(cat "$work/setup.log")"
running || fail "the program ended"
installed old 1.0.0 || fail "the installer replaced the program, or the entry, of a running program"
resume
# It was asked to end, and ends once it answers again.
wait_for ended || fail "the program did not end after the installer had asked it to"

step "a silent install while the program runs: it ends, and is replaced"
start_program
status=0
"$wine" "$setup" /S >"$work/setup.log" 2>&1 || status=$?
[ $status -eq 0 ] || fail "the installer ended with status $status: $(cat "$work/setup.log")"
ended || fail "the program still runs"
installed new "$version" || fail "the program or the entry was not replaced"

step "the installer by hand, while the program does not answer: Retry once it has ended"
run "$old" /S
start_program
held
"$wine" "$setup" >"$work/setup.log" 2>&1 &
setup_pid=$!
setup_windows() { xdotool search --onlyvisible --name '^Quenlith Helper Setup$'; }
installer=$(timeout 120 xdotool search --sync --onlyvisible --name '^Quenlith Helper Setup$' | head -n 1)
# page PREVIOUS OUT: waits until the installer's window shows another page than the picture
# PREVIOUS ("" for none), the same for three looks but for a text caret; keeps it in OUT.
differ() {
    local pixels
    pixels=$(compare -metric AE "$1" "$2" null: 2>&1) || true
    pixels=${pixels%% *}
    [[ $pixels =~ ^[0-9]+$ ]] || return 0
    [ "$pixels" -gt 40 ]
}
page() {
    local deadline=$((SECONDS + 120)) same=0 last=$work/last.ppm now=$work/now.ppm
    rm -f "$last"
    while [ $SECONDS -lt $deadline ]; do
        import -window "$installer" "ppm:$now" 2>/dev/null || return 1
        if [ -n "$1" ] && ! differ "$now" "$1"; then
            same=0
        elif [ -f "$last" ] && ! differ "$now" "$last"; then
            same=$((same + 1))
            [ $same -lt 2 ] || { mv "$now" "$2"; return 0; }
        else
            same=0
        fi
        mv "$now" "$last"
        sleep 0.2
    done
    return 1
}
previous=
for name in welcome licence folder; do
    page "$previous" "$work/$name.ppm" || fail "the installer's $name page did not show"
    previous=$work/$name.ppm
    # Next, I Agree, Install
    xdotool windowactivate --sync "$installer" key Return
done
box() { setup_windows | grep -vx "$installer" | head -n 1 | grep .; }
wait_for box || fail "the installer showed no box about the running program"
running && installed old 1.0.0 || fail "the program ended, or was replaced, before the box was answered"
resume
wait_for ended || fail "the program did not end after the installer had asked it to"
xdotool windowactivate --sync "$(box)" key Return # Retry
wait_for installed new "$version" || fail "Retry did not install"
# Return on each page from there (the finish page's Finish starts the program) until it ends.
setup_ended() { ! kill -0 "$setup_pid" 2>/dev/null; }
deadline=$((SECONDS + 120))
until setup_ended; do
    [ $SECONDS -lt $deadline ] || fail "the installer did not end"
    timeout 10 xdotool windowactivate --sync "$installer" key Return 2>/dev/null || true
    for _ in $(seq 50); do setup_ended && break; sleep 0.1; done
done
status=0
wait "$setup_pid" || status=$?
[ $status -eq 0 ] || fail "the installer ended with status $status: $(cat "$work/setup.log")"
wait_for main_window || fail "the finish page did not start the program"
program_pid=$(xdotool getwindowpid "$(main_window)")

step "the uninstaller, silently and in place, while the program does not answer: status 2, nothing removed"
held
# "_?=" counts only unquoted, which Wine makes an argument with spaces: from a batch file, as
# written there.
printf '@"%s\\Uninstall.exe" /S _?=%s\r\n@exit /b %%errorlevel%%\r\n' "$program_dir" "$program_dir" >"$work/uninstall.bat"
status=0
"$wine" cmd /c "$(windows_path "$work")uninstall.bat" >"$work/uninstall.log" 2>&1 || status=$?
[ $status -eq 2 ] || fail "the uninstaller ended with status $status: $(cat "$work/uninstall.log")"
running || fail "the program ended"
all_there || fail "the uninstaller removed part of a running program: $(ls -A "$program_unix" 2>&1)"
resume
wait_for ended || fail "the program did not end after the uninstaller had asked it to"

step "the uninstaller, silently, while the program runs: it ends, and everything goes"
start_program
run "$program_dir\\Uninstall.exe" /S
ended || fail "the program still runs"
[ ! -e "$program_unix" ] || fail "the program's folder is still there: $(ls -A "$program_unix")"
[ ! -e "$shortcut_unix" ] || fail "the shortcut is still there"
[ -z "$(value DisplayName)" ] || fail "the uninstall entry is still there"
[ "$(cat "$settings_unix/qnlset.dat")" = "$saved" ] || fail "qnlset.dat did not stay"
echo "windows installer: passed"
