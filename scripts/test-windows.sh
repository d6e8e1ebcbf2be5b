#!/usr/bin/env bash
# Cross-builds the core and its tests for 64-bit Windows (mingw-w64) and runs them under Wine,
# headless, in a Wine prefix of its own under the build folder. Needs: scripts/deps.sh test.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/windows
jobs=$(nproc)

# The preset windows (CMakePresets.json) builds in $build.
cmake --preset windows
cmake --build --preset windows -j "$jobs"

# Every test program must be a 64-bit Windows program: this Wine runs nothing else, and a
# program it cannot run exits 0 without a word, which would pass for a green test.
mapfile -t programs < <(find "$build/tests" -name '*.exe' | sort)
if [ ${#programs[@]} -eq 0 ]; then
    echo "no test programs in $build" >&2
    exit 1
fi
for program in "${programs[@]}"; do
    if ! file -b "$program" | grep -q '^PE32+ executable.*x86-64'; then
        echo "not a 64-bit Windows program: $program ($(file -b "$program"))" >&2
        exit 1
    fi
done

# The environment that ctest's runs through tests/wine/wine-run.sh get too, and the prefix.
. tests/wine/wine-env.sh "$PWD/$build/wineprefix"
# One server for the whole run: without it every program start waits about 3 s for a new one.
wine_end_session
wineserver -p
gui_prefix=$PWD/$build/wineprefix-gui
trap 'wineserver -k >/dev/null 2>&1 || true; WINEPREFIX=$gui_prefix wineserver -k >/dev/null 2>&1 || true' EXIT
# A first run in each prefix makes it; what it printed is shown only when it fails. (Into a
# file: Wine's own processes, which outlive the program, inherit its output.)
first_run() {
    local output status=0
    output=$(mktemp)
    "$@" --gtest_list_tests >"$output" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        echo "the first Windows program under Wine failed (status $status): $*" >&2
        cat "$output" >&2
        rm -f "$output"
        exit 1
    fi
    rm -f "$output"
}
first_run tests/wine/wine-run.sh "$WINEPREFIX" "${programs[0]}"
# The prefix of the programs with windows, made before the tests list themselves in it.
first_run tests/wine/wine-run-gui.sh "$gui_prefix" "${programs[0]}"

ctest --preset windows -j "$jobs"

echo "== Windows package"
tests/package/windows_zip_test.sh
echo "== Windows packages from two whole builds"
tests/package/reproducible_build_test.sh windows "$PWD" || [ $? = 77 ]
