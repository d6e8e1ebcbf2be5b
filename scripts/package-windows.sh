#!/usr/bin/env bash
# Builds the Windows program with mingw-w64 and packs it, into build/package/:
# - quenlith-helper-<version>-win64.zip, the portable one: one folder with the .exe, the
#   Windows README (README.txt) and the licence (LICENSE.txt);
# - quenlith-helper-<version>-setup.exe, the installer (NSIS) of the same files.
# The .exe is statically linked and needs no DLL beside it. packaging/windows/ has how each is
# made. Prints one line for each package: its path, a colon, what it holds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh windows

build=build/windows-package
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DQUENLITH_BUILD_UI=OFF -DQUENLITH_BUILD_TESTS=OFF -DQUENLITH_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target quenlith_windows_packages

made=$build/packaging/windows/package
mapfile -t zips < <(find "$made" -maxdepth 1 -name 'quenlith-helper-*-win64.zip')
mapfile -t setups < <(find "$made" -maxdepth 1 -name 'quenlith-helper-*-setup.exe')
# One of each: the version's, which is the project's.
[ ${#zips[@]} -eq 1 ] && [ ${#setups[@]} -eq 1 ] || {
    echo "expected one zip and one installer in $made, found: ${zips[*]} ${setups[*]}" >&2
    exit 1
}
mkdir -p build/package
zip=$PWD/build/package/$(basename "${zips[0]}")
setup=$PWD/build/package/$(basename "${setups[0]}")
cp "${zips[0]}" "$zip"
cp "${setups[0]}" "$setup"
stage=${zips[0]%.zip}
stage=$build/packaging/windows/stage/$(basename "$stage")
echo "$zip: quenlith-helper.exe $(stat -c %s "$stage/quenlith-helper.exe") bytes, README.txt, LICENSE.txt"
echo "$setup: $(stat -c %s "$setup") bytes"
