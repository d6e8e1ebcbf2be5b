#!/usr/bin/env bash
# Runs a Windows program under Wine, headless, in the given prefix (created on first use).
# Usage: wine-run.sh PREFIX PROGRAM.exe [ARGS...]
set -uo pipefail
. "$(dirname "$0")/wine-env.sh" "$1"
shift

# Without a running server every call starts one and waits for it; keep one for a minute.
wineserver -p60 >/dev/null 2>&1 || true

# Console output comes with CR LF; ctest and test discovery expect bare LF. It goes through a
# file, not a pipe: a run that starts the prefix's services (the first after its server ended)
# hands them its output, and they outlive the program, so a pipe would not end with it.
output=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$output" "$errors"' EXIT
status=0
"$wine" "$@" >"$output" 2>"$errors" || status=$?
sed 's/\r$//' "$output"
sed 's/\r$//' "$errors" >&2
exit $status
