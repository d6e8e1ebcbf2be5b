#!/usr/bin/env bash
# Builds the Debian package: build/package/quenlith-helper_<version>_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh package
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENLITH_BUILD_TESTS=OFF -DQUENLITH_BUILD_BENCH=OFF
cmake --build build/package -j "$(nproc)"
(cd build/package && cpack -G DEB)
