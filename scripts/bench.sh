#!/usr/bin/env bash
# Builds the release build and runs every benchmark; each prints its figures as ratios against
# a baseline measured in the same run. Takes a few minutes (the idle one watches for 60 s).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENLITH_BUILD_TESTS=ON -DQUENLITH_BUILD_BENCH=ON
cmake --build build/release -j "$(nproc)"
echo "== listing read of 100,000 entries against ls -1 -U"
build/release/bench/listing_bench
echo "== move pass against mv + sync, rename + flush and, onto tmpfs, cp + sync + rm"
build/release/bench/move_bench
echo "== the waiting program, with an empty shared folder and with 100,000 files, against a bare Qt window"
tests/x11/with_x11.sh build/release/bench/idle_bench build/release/qt/quenlith-helper build/release/bench/bare_window
