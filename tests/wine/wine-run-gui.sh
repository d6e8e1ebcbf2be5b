#!/usr/bin/env bash
# Runs a Windows program with windows under Wine on the caller's X display (DISPLAY), in the
# given prefix (created on first use), in a Wine session of its own. Usage:
# wine-run-gui.sh PREFIX PROGRAM.exe [ARGS...]
# A Wine session keeps the display of its first program: a session begun without one (or on a
# display that is gone) shows no window. So every run ends the prefix's session before it starts
# and again when it is done; the programs of one prefix run one at a time.
set -uo pipefail
. "$(dirname "$0")/wine-env.sh" "$1" --keep-display
shift
wine_end_session

# The output goes through a file, not a pipe: a program with windows starts Wine's desktop
# process, which inherits the output and outlives the program, so a pipe would never end.
output=$(mktemp)
trap 'wine_end_session; rm -f "$output"' EXIT
"$wine" "$@" >"$output" 2>&1
status=$?
sed 's/\r$//' "$output"
exit $status
