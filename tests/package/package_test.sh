#!/usr/bin/env bash
# Builds the Debian package from BUILD_DIR, installs it into a scratch root, checks it with
# lintian, appstreamcli and desktop-file-validate (any error or warning fails), checks the
# hardening of the program when the build is meant to be hardened, and starts the installed
# program from its menu entry on the X server of with_x11.sh.
# Usage: package_test.sh BUILD_DIR hardened|plain
set -euo pipefail
build=$(cd "$1" && pwd)
hardening=$2
root=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$root/out" >"$root/cpack.log" 2>&1) || { cat "$root/cpack.log"; fail "cpack"; }
deb=$(ls "$root"/out/quenlith-helper_*_amd64.deb)
dpkg-deb -x "$deb" "$root/root"
tree=$root/root
desktop=$tree/usr/share/applications/quenlith-helper.desktop

for f in usr/bin/quenlith-helper \
         usr/share/applications/quenlith-helper.desktop \
         usr/share/icons/hicolor/scalable/apps/quenlith-helper.svg \
         usr/share/metainfo/invalid.quenlith_helper.quenlith_helper.metainfo.xml \
         usr/share/man/man1/quenlith-helper.1.gz \
         usr/share/doc/quenlith-helper/copyright \
         usr/share/doc/quenlith-helper/changelog.gz; do
    [ -f "$tree/$f" ] || fail "missing $f"
done
[ -x "$tree/usr/bin/quenlith-helper" ] || fail "binary not executable"
# The installed program searches no folder of its own for libraries, only the system's.
! objdump -p "$tree/usr/bin/quenlith-helper" | grep -qE '^ *(RPATH|RUNPATH) ' ||
    fail "the installed program has a library search path: $(objdump -p "$tree/usr/bin/quenlith-helper" | grep -E 'RPATH|RUNPATH')"
"$(dirname "$0")/start_folder_libraries_test.sh" "$tree/usr/bin/quenlith-helper" >/dev/null
grep -qx 'Icon=quenlith-helper' "$desktop" || fail "the menu entry names another icon"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6gui6 libstdc++6 libqt6svg6; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
version=$(dpkg-deb -f "$deb" Version)
grep -q "<release version=\"$version\"" "$tree"/usr/share/metainfo/*.metainfo.xml ||
    fail "the metainfo has no release $version"

# The checkers. lintian and appstreamcli set their exit status on any error or warning;
# desktop-file-validate only on errors, so any message from it fails. The hardened package is
# the one that ships: every informational tag left on it is overridden with its reason, so
# any other fails too.
lintian_fails=error,warning
[ "$hardening" = hardened ] && lintian_fails=error,warning,info,pedantic
echo "== lintian -EvIL +pedantic (fails on $lintian_fails)"
lintian -EvIL +pedantic --fail-on "$lintian_fails" "$deb" || fail "lintian"
echo "== appstreamcli validate-tree --pedantic --no-net"
appstreamcli validate-tree --pedantic --no-net "$tree" || fail "appstreamcli"
echo "== desktop-file-validate"
messages=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $messages"
[ -z "$messages" ] || fail "desktop-file-validate: $messages"

if [ "$hardening" = hardened ]; then
    echo "== hardening-check"
    hardening-check --nocfprotection "$tree/usr/bin/quenlith-helper" ||
        fail "hardening"
fi

# The menu entry, started the way a desktop starts it (gio reads the entry and runs its Exec
# line): the program runs in its settings folder under the configuration folder, created when
# missing, and a start without changes writes no settings file. Cases: configuration folder
# (empty for the default ~/.config), expected working folder.
home="$root/home"
mkdir "$home"
cases=(
    "" "$home/.config/quenlith-helper"
    "$root/config home" "$root/config home/quenlith-helper"
)
# Running and not yet a zombie (the program is not this script's child, and whoever inherits
# it may be slow to reap it).
running() { case $(ps -o stat= -p "$1") in "" | Z*) return 1 ;; esac; }
for ((i = 0; i < ${#cases[@]}; i += 2)); do
    config=${cases[i]}
    expected=${cases[i + 1]}
    [ ! -e "$expected" ] || fail "$expected exists before the start"
    if [ -n "$config" ]; then export XDG_CONFIG_HOME=$config; else unset XDG_CONFIG_HOME; fi
    HOME="$home" PATH="$tree/usr/bin:$PATH" gio launch "$desktop" || fail "gio launch"
    windows=$(timeout 100 xdotool search --sync --onlyvisible --name '^Quenlith helper$') ||
        fail "the installed program showed no window (XDG_CONFIG_HOME '$config')"
    pid=$(xdotool getwindowpid "${windows%%$'\n'*}")
    [ "$(readlink "/proc/$pid/exe")" = "$tree/usr/bin/quenlith-helper" ] || fail "not the installed program"
    [ "$(readlink "/proc/$pid/cwd")" = "$expected" ] ||
        fail "started in $(readlink "/proc/$pid/cwd"), not in $expected"
    kill -TERM "$pid"
    for _ in $(seq 300); do running "$pid" || break; sleep 0.1; done
    ! running "$pid" || fail "the program did not end on SIGTERM"
    pid=
    # Its window goes once the X server has seen the connection close; the next case looks
    # for a window of that name.
    for _ in $(seq 300); do xdotool search --name '^Quenlith helper$' >/dev/null || break; sleep 0.1; done
    ! xdotool search --name '^Quenlith helper$' >/dev/null || fail "the window stayed after the end"
    [ ! -e "$expected/qnlset.dat" ] || fail "a start without changes wrote a settings file"
done
echo "package: $(basename "$deb") installs, validates and starts from its menu entry"
