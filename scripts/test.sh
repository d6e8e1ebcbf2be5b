#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, the same tests
# under AddressSanitizer + UndefinedBehaviorSanitizer, and a bounded fuzz run of the
# settings reader.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

jobs=$(nproc)

echo "== build (warnings as errors)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENLITH_WERROR=ON -DQUENLITH_BUILD_TESTS=ON -DQUENLITH_BUILD_BENCH=ON
cmake --build build/release -j "$jobs"
echo "== tests"
ctest --test-dir build/release --output-on-failure --no-tests=error -j "$jobs"

echo "== build with sanitizers"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUENLITH_WERROR=ON -DQUENLITH_SANITIZE=ON \
    -DQUENLITH_BUILD_BENCH=OFF
cmake --build build/asan -j "$jobs"
echo "== tests with sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/asan --output-on-failure --no-tests=error -j "$jobs"

echo "== fuzz"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUENLITH_WERROR=ON -DQUENLITH_FUZZ=ON -DQUENLITH_BUILD_UI=OFF -DQUENLITH_BUILD_TESTS=OFF \
    -DQUENLITH_BUILD_BENCH=OFF
cmake --build build/fuzz -j "$jobs"
ctest --test-dir build/fuzz --output-on-failure --no-tests=error

echo "== Windows tests (Wine)"
scripts/test-windows.sh
