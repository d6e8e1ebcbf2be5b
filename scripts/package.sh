#!/usr/bin/env bash
# Builds the Debian packages: build/package/quenlith-helper_<version>_amd64.deb, the desktop
# program, and build/package/quenlith-helperd_<version>_amd64.deb, the program for a machine with
# no display with its systemd units.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh package
# The same bytes from every build of one commit (see packaging/CMakeLists.txt).
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
umask 022
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENLITH_BUILD_TESTS=OFF -DQUENLITH_BUILD_BENCH=OFF
cmake --build build/package -j "$(nproc)"
(cd build/package && cpack -G DEB)
