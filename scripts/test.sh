#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, a release build
# (-O3) checked by clang-tidy, the same tests under AddressSanitizer +
# UndefinedBehaviorSanitizer, a bounded fuzz run of the settings reader, and the Windows build
# under Wine. Each build is a preset of CMakePresets.json, in build/<preset>.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

jobs=$(nproc)

echo "== build (warnings as errors)"
cmake --preset release
cmake --build --preset release -j "$jobs"
echo "== tests"
ctest --preset release -j "$jobs"

# Built, not tested: the optimiser's warnings at -O3 and clang-tidy's findings stop it; the
# tests run in the other builds.
echo "== release build (-O3) with clang-tidy (warnings and findings as errors)"
cmake --preset release-tidy
cmake --build --preset release-tidy -j "$jobs"

echo "== build with sanitizers"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
echo "== tests with sanitizers"
ctest --preset asan -j "$jobs"

echo "== fuzz"
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz

echo "== Windows tests (Wine)"
scripts/test-windows.sh
