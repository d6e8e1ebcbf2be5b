#!/usr/bin/env bash
# Builds the release build and runs every benchmark; each prints its figures as ratios against
# a baseline measured in the same run. Takes about a quarter of an hour (the idle ones watch the
# waiting programs for a few minutes each).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
# The preset release (CMakePresets.json), in build/release: the build that scripts/test.sh tests.
cmake --preset release
cmake --build --preset release -j "$(nproc)"
echo "== listing read of 100,000 entries against ls -1 -U"
build/release/bench/listing_bench
echo "== move pass against mv + sync, rename + flush and, onto tmpfs, cp + sync + rm"
build/release/bench/move_bench
echo "== the waiting program, with an empty shared folder and with 100,000 files, against a bare Qt window"
tests/x11/with_x11.sh build/release/bench/idle_bench build/release/qt/quenlith-helper build/release/bench/bare_window
echo "== quenlith-helperd against the desktop program and a process that only wakes at each tick"
tests/x11/with_x11.sh build/release/bench/headless_bench build/release/headless/quenlith-helperd \
    build/release/qt/quenlith-helper build/release/bench/tick_floor
echo "== the Windows program's move pass under Wine against cmd's own move, 1,000 and 10,000 files"
bench/wine_move.sh
echo "== \"current files\" on 100,000 files against the folder read, and a click on the panel meanwhile"
tests/x11/with_x11.sh build/release/bench/file_list_bench build/release/qt/quenlith-helper
echo "== a click on \"/\\\" and a second start while a pass copies 3 GiB onto another file system, against the idle program"
tests/x11/with_x11.sh build/release/bench/long_copy_bench build/release/qt/quenlith-helper
