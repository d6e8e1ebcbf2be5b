#!/usr/bin/env bash
# Builds the Debian package from BUILD_DIR, installs it into a scratch root, checks it with
# lintian, appstreamcli and desktop-file-validate (any error or warning fails), checks the
# hardening of the program when the build is meant to be hardened, and starts the installed
# program once on the X server of with_x11.sh.
# Usage: package_test.sh BUILD_DIR hardened|plain
set -euo pipefail
build=$(cd "$1" && pwd)
hardening=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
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
    # Fortified functions are checked by the build's flags only: the program has no call whose
    # buffer size the compiler knows, so hardening-check cannot find one (see README).
    hardening-check --nofortify --nocfprotection "$tree/usr/bin/quenlith-helper" ||
        fail "hardening"
fi

# Start the installed binary in a fresh working directory the way the menu entry does (cd to
# home first), wait for its panel, then end it as the desktop session would.
home="$root/home"
mkdir "$home"
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
[ "$exec_line" = 'sh -c "cd && exec quenlith-helper"' ] || fail "unexpected Exec line: $exec_line"
HOME="$home" PATH="$root/root/usr/bin:$PATH" sh -c "cd && exec quenlith-helper" &
pid=$!
xdotool search --sync --onlyvisible --name '^Quenlith helper$' >/dev/null &
search=$!
for _ in $(seq 100); do kill -0 "$search" 2>/dev/null || break; sleep 0.1; done
kill "$search" 2>/dev/null && fail "the installed program showed no window"
[ "$(readlink "/proc/$pid/cwd")" = "$home" ] || fail "working directory is not the home folder"
kill -TERM "$pid"
wait "$pid" || fail "the program did not end cleanly on SIGTERM"
[ ! -e "$home/qnlset.dat" ] || fail "a start without changes wrote a settings file"
echo "package: $(basename "$deb") installs, validates and starts"
