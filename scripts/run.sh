#!/usr/bin/env bash
# Installs what is missing, builds and starts the program.
set -euo pipefail
# The program keeps its settings in the folder it is started from: the caller's.
start_dir=$PWD
cd "$(dirname "$0")/.."
root=$PWD
scripts/deps.sh run
# A build folder of its own: the test script's build/release has the tests in it.
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENLITH_BUILD_TESTS=OFF \
    -DQUENLITH_BUILD_BENCH=OFF
cmake --build build/run -j "$(nproc)"
cd "$start_dir"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display here: starting the program on a private virtual display (Xvfb), where it runs"
    echo "unseen until you stop it with Ctrl+C."
    exec "$root/tests/x11/with_x11.sh" "$root/build/run/qt/quenlith-helper"
fi
exec "$root/build/run/qt/quenlith-helper"
