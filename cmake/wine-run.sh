#!/usr/bin/env bash
# Runs a Windows program under Wine, headless, in the given prefix (created on first use).
# Usage: wine-run.sh PREFIX PROGRAM.exe [ARGS...]
set -euo pipefail
export WINEPREFIX="$1"
shift

# Wine takes the Windows locale and its ANSI code page from the locale (C gives en-US and code
# page 1252, which the tests expect) and the encoding of Unix file names too: a locale that is
# not installed would leave only ASCII names. C.UTF-8 is always installed.
unset "${!LC_@}"
export LANG=C.UTF-8
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# wine64 is not on PATH on Debian; this 64-bit-only Wine runs only PE32+ programs.
wine=/usr/lib/wine/wine64

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        [ -f "$WINEPREFIX/system.reg" ] || "$wine" wineboot --init >/dev/null 2>&1
    ) 9>"$WINEPREFIX.lock"
fi
# Without a running server every call starts one and waits for it; keep one for a minute.
wineserver -p60 >/dev/null 2>&1 || true

# Console output comes with CR LF; ctest and test discovery expect bare LF.
"$wine" "$@" | sed -u 's/\r$//'
