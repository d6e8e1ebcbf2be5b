#!/usr/bin/env bash
# Runs a Windows program under Wine, headless, in the given prefix (created on first use).
# Usage: wine-run.sh PREFIX PROGRAM.exe [ARGS...]
set -euo pipefail
. "$(dirname "$0")/wine-env.sh" "$1"
shift

# Without a running server every call starts one and waits for it; keep one for a minute.
wineserver -p60 >/dev/null 2>&1 || true

# Console output comes with CR LF; ctest and test discovery expect bare LF.
"$wine" "$@" | sed -u 's/\r$//'
