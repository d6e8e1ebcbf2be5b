#!/usr/bin/env bash
# Builds the Windows program with mingw-w64 and packs it:
# build/package/quenlith-helper-<version>-win64.zip, with the .exe, the README and the licence
# in one folder. The .exe is statically linked and needs no DLL beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh windows

build=build/windows-package
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DQUENLITH_BUILD_UI=OFF -DQUENLITH_BUILD_TESTS=OFF -DQUENLITH_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target quenlith-helper

# The version of project(), as the configure step wrote it.
version=$(cat "$build/version.txt")
name=quenlith-helper-$version-win64
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
x86_64-w64-mingw32-strip -o "$stage/$name/quenlith-helper.exe" "$build/win32/quenlith-helper.exe"
cp README.md LICENSE "$stage/$name/"

mkdir -p build/package
zip=$PWD/build/package/$name.zip
rm -f "$zip"
(cd "$stage" && cmake -E tar cf "$zip" --format=zip "$name")
echo "$zip: quenlith-helper.exe $(stat -c %s "$stage/$name/quenlith-helper.exe") bytes"
