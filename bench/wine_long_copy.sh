#!/usr/bin/env bash
# The long copy bench (bench/long_copy_bench.cpp) on the Windows program under Wine: a click on
# "/\" and a second start while a pass copies one large mp3 file from tmpfs onto the disk,
# against the same while the program is idle, on a private X display.
# Usage: bench/wine_long_copy.sh [pairs = 5] [MiB = 3072] [shared folder's parent] [mp3 folder's parent]
# Needs the release build (for the bench) and the Windows program built in build/windows
# (cmake --preset windows && cmake --build --preset windows).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${QWL_ON_DISPLAY:-}" ]; then
    QWL_ON_DISPLAY=1 exec tests/x11/with_x11.sh "$0" "$@"
fi
exe=${QWL_EXE:-$PWD/build/windows/win32/quenlith-helper.exe}
bench=$PWD/build/release/bench/long_copy_bench
for needed in "$exe" "$bench"; do
    [ -f "$needed" ] || { echo "no $needed: build it first" >&2; exit 1; }
done
. tests/wine/wine-env.sh "$PWD/build/windows-bench/wineprefix" --keep-display
# A session of its own, on this display, ended with the run; one server for the whole run, so
# that no start waits for a new one.
wine_end_session
trap wine_end_session EXIT
wineserver -p >/dev/null 2>&1 || true
"$bench" --under "$wine" "$exe" "$@"
