#!/usr/bin/env bash
# Installs what is missing, builds and starts the program.
set -euo pipefail
# The program keeps its settings in the folder it is started from: the caller's.
start_dir=$PWD
cd "$(dirname "$0")/.."
root=$PWD
scripts/deps.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENLITH_BUILD_TESTS=OFF \
    -DQUENLITH_BUILD_BENCH=OFF
cmake --build build/release -j "$(nproc)"
if [ ! -x build/release/app/quenlith-helper ]; then
    echo "The windows are not built yet: only the core library was built."
    exit 0
fi
cd "$start_dir"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display here: starting the program on a private virtual display (Xvfb), where it runs"
    echo "unseen until you stop it with Ctrl+C."
    exec "$root/tests/x11/with_x11.sh" "$root/build/release/app/quenlith-helper"
fi
exec "$root/build/release/app/quenlith-helper"
