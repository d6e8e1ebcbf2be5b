#!/usr/bin/env bash
# Builds the Debian package from BUILD_DIR, installs it into a scratch root, checks its files
# and metadata, and starts the installed program once on the X server of with_x11.sh.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$root/out" >"$root/cpack.log" 2>&1) || { cat "$root/cpack.log"; fail "cpack"; }
deb=$(ls "$root"/out/quenlith-helper_*_amd64.deb)
dpkg-deb -x "$deb" "$root/root"

for f in usr/bin/quenlith-helper \
         usr/share/applications/quenlith-helper.desktop \
         usr/share/icons/hicolor/scalable/apps/quenlith-helper.svg; do
    [ -f "$root/root/$f" ] || fail "missing $f"
done
[ -x "$root/root/usr/bin/quenlith-helper" ] || fail "binary not executable"
desktop-file-validate "$root/root/usr/share/applications/quenlith-helper.desktop" || fail "desktop entry"
grep -qx 'Categories=Utility;' "$root/root/usr/share/applications/quenlith-helper.desktop" || fail "category"
grep -qx 'Icon=quenlith-helper' "$root/root/usr/share/applications/quenlith-helper.desktop" || fail "icon name"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6gui6 libstdc++6 libqt6svg6; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

# Start the installed binary in a fresh working directory the way the menu entry does (cd to
# home first), wait for its panel, then end it as the desktop session would.
home="$root/home"
mkdir "$home"
exec_line=$(sed -n 's/^Exec=//p' "$root/root/usr/share/applications/quenlith-helper.desktop")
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
