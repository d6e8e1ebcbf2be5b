#!/usr/bin/env bash
# Installs what the build, the program and the tests need on Debian 12, only when missing.
# Usage: scripts/deps.sh run|package|windows|test
# With QUENLITH_NO_DEPS=1 it installs nothing: it names what is missing and succeeds, so that the
# scripts go on with what the machine has.
set -euo pipefail

run_packages=(cmake ninja-build g++ pkg-config libsystemd-dev qt6-base-dev libgl-dev xvfb openbox x11-utils libxcb1-dev libqt6svg6 qt6-svg-dev libfontconfig-dev fonts-liberation2 xdg-utils)
test_packages=(clang-tidy dpkg-dev systemd procps desktop-file-utils dex lintian appstream devscripts libglib2.0-bin libgtest-dev clang libclang-rt-14-dev xvfb openbox xdotool imagemagick x11-utils strace e2fsprogs util-linux acl googletest mingw-w64 librsvg2-bin icoutils nsis wine wine64 file mutter kwin-wayland xwayland weston dbus-daemon sway x11-xserver-utils bindfs fuse3)

case "${1:-run}" in
run) wanted=("${run_packages[@]}") ;;
package) wanted=("${run_packages[@]}" dpkg-dev) ;;
windows) wanted=(cmake ninja-build mingw-w64 librsvg2-bin icoutils nsis zip) ;;
test) wanted=("${run_packages[@]}" "${test_packages[@]}") ;;
*) echo "usage: $0 run|package|windows|test" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "${QUENLITH_NO_DEPS:-0}" = 1 ]; then
    echo "Not installing (QUENLITH_NO_DEPS=1), missing: ${missing[*]}" >&2
    exit 0
fi

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
