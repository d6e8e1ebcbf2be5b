#!/usr/bin/env bash
# Installs what the build, the program and the tests need on Debian 12, only when missing.
# Usage: scripts/deps.sh run|package|windows|test
set -euo pipefail

run_packages=(cmake ninja-build g++ qt6-base-dev libgl-dev xvfb openbox x11-utils libxcb1-dev libqt6svg6 fonts-liberation2 xdg-utils)
test_packages=(dpkg-dev desktop-file-utils dex lintian appstream devscripts libglib2.0-bin libgtest-dev clang libclang-rt-14-dev xvfb openbox xdotool imagemagick x11-utils strace e2fsprogs util-linux acl googletest mingw-w64 wine wine64 file)

case "${1:-run}" in
run) wanted=("${run_packages[@]}") ;;
package) wanted=("${run_packages[@]}" dpkg-dev) ;;
windows) wanted=(cmake ninja-build mingw-w64) ;;
test) wanted=("${run_packages[@]}" "${test_packages[@]}") ;;
*) echo "usage: $0 run|package|windows|test" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
