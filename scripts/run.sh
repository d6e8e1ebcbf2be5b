#!/usr/bin/env bash
# Installs what is missing, builds and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENLITH_BUILD_TESTS=OFF \
    -DQUENLITH_BUILD_BENCH=OFF
cmake --build build/release -j "$(nproc)"
if [ ! -x build/release/app/quenlith-helper ]; then
    echo "The windows are not built yet: only the core library was built."
    exit 0
fi
exec build/release/app/quenlith-helper
