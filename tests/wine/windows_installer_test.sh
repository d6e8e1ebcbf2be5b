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
# - the uninstaller, silently: program, shortcut and entry gone, qnlset.dat kept.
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
    for tool in makensis file flock; do
        command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/deps.sh test installs it)" >&2; exit 1; }
    done
    QUENLITH_INSTALLER_TEST_ON_X11=1 exec "$source_dir/tests/x11/with_x11.sh" bash "$0" "$@"
fi

. "$source_dir/tests/wine/wine-env.sh" "$prefix" --keep-display
# No menu entries or file associations of the host's desktop from the shortcuts made here.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"

work=$(mktemp -d)
trap 'wine_end_session; rm -rf "$work"' EXIT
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
makensis -V1 -NOCD -DVERSION=1.0.0 -DVERSION4=1.0.0.0 "-DSTAGE=$stage" "-DICON=$icon" "-DOUTFILE=$old" "$nsi" ||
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

step "the uninstaller, silently"
run "$program_dir\\Uninstall.exe" /S
[ ! -e "$program_unix" ] || fail "the program's folder is still there: $(ls -A "$program_unix")"
[ ! -e "$shortcut_unix" ] || fail "the shortcut is still there"
[ -z "$(value DisplayName)" ] || fail "the uninstall entry is still there"
[ "$(cat "$settings_unix/qnlset.dat")" = "$saved" ] || fail "qnlset.dat did not stay"
echo "windows installer: passed"
