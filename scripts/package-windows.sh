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
# The same bytes from every build of one commit (see packaging/windows/pack.cmake).
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}

build=build/windows-package
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DQUENLITH_BUILD_UI=OFF -DQUENLITH_BUILD_TESTS=OFF -DQUENLITH_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target quenlith_windows_packages

# The project's version, as the configure step wrote it: the packages of an older one may
# still lie beside these.
version=$(cat "$build/version.txt")
name=quenlith-helper-$version
made=$build/packaging/windows/package
for package in "$made/$name-win64.zip" "$made/$name-setup.exe"; do
    [ -f "$package" ] || { echo "the build made no $package" >&2; exit 1; }
done
mkdir -p build/package
zip=$PWD/build/package/$name-win64.zip
setup=$PWD/build/package/$name-setup.exe
cp "$made/$name-win64.zip" "$zip"
cp "$made/$name-setup.exe" "$setup"
stage=$build/packaging/windows/stage/$name-win64
echo "$zip: quenlith-helper.exe $(stat -c %s "$stage/quenlith-helper.exe") bytes, README.txt, LICENSE.txt"
echo "$setup: $(stat -c %s "$setup") bytes"
