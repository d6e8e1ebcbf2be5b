#!/usr/bin/env bash
# Runs a Windows program with windows under Wine on the caller's X display (DISPLAY), in the
# given prefix (created on first use). Usage: wine-run-gui.sh PREFIX PROGRAM.exe [ARGS...]
set -uo pipefail
display=${DISPLAY:-}
. "$(dirname "$0")/wine-env.sh" "$1"
shift
if [ -n "$display" ]; then
    export DISPLAY="$display"
fi
wineserver -p60 >/dev/null 2>&1 || true

# The output goes through a file, not a pipe: a program with windows starts Wine's desktop
# process, which inherits the output and outlives the program, so a pipe would never end.
output=$(mktemp)
trap 'rm -f "$output"' EXIT
"$wine" "$@" >"$output" 2>&1
status=$?
sed 's/\r$//' "$output"
exit $status
