# The Wine environment of the Windows test runs, for wine-run.sh and scripts/test-windows.sh:
# headless, in the prefix PREFIX (created on first use), with `wine` naming the program that
# runs Windows programs, and wine_end_session. Usage: . tests/wine/wine-env.sh PREFIX
# [--keep-display]: the programs with windows keep the caller's X display (the prefix is still
# made without one).
export WINEPREFIX="$1"
wine_display=
if [ "${2:-}" = --keep-display ]; then
    wine_display=${DISPLAY:-}
fi

# Wine takes the Windows locale and its ANSI code page from the locale (C gives en-US and code
# page 1252, which the tests expect) and the encoding of Unix file names too: a locale that is
# not installed would leave only ASCII names. C.UTF-8 is always installed.
unset "${!LC_@}"
export LANG=C.UTF-8
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# wine64 is not on PATH on Debian; this 64-bit-only Wine runs only PE32+ programs.
wine=/usr/lib/wine/wine64

# A prefix counts as made once it is complete: wineboot made it under another name, its server
# ended by itself (which is when the registry is written out in full) and it holds its registry
# and its drives; only then does it take its name. A run that stops half-way leaves no prefix
# that later runs would take for a made one.
wine_make_prefix() {
    local staging="$WINEPREFIX.new" log="$WINEPREFIX.log" status=0
    rm -rf "$staging"
    echo "== creating the Wine prefix $WINEPREFIX (once, about 700 MB)" >&2
    WINEPREFIX="$staging" "$wine" wineboot --init >"$log" 2>&1 || status=$?
    WINEPREFIX="$staging" wineserver -w >>"$log" 2>&1 || true
    local missing=
    for part in system.reg user.reg dosdevices/c: dosdevices/z: drive_c/windows/system32/kernel32.dll; do
        [ -e "$staging/$part" ] || missing="$missing $part"
    done
    if [ "$status" -ne 0 ] || [ -n "$missing" ]; then
        echo "the Wine prefix $WINEPREFIX could not be made (wineboot status $status; missing:${missing:- nothing});" \
            "free space: $(df -h --output=avail "$(dirname "$WINEPREFIX")" | tail -1 | tr -d ' '). wineboot said:" >&2
        cat "$log" >&2
        rm -rf "$staging"
        return 1
    fi
    mv "$staging" "$WINEPREFIX"
}

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    # The lock keeps two first runs from making the same prefix.
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        # A prefix that an older run left half made (it has drives but no registry) goes.
        if [ -d "$WINEPREFIX/dosdevices" ]; then rm -rf "$WINEPREFIX"; fi
        wine_make_prefix || exit 1
    fi
    exec 9>&-
fi
if [ -n "$wine_display" ]; then
    export DISPLAY=$wine_display
fi

# Ends the prefix's Wine session (its server and every program in it) and waits until it has
# gone. A session keeps the display of its first program, so a run on another display, or one
# whose display is about to go, ends it first.
wine_end_session() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
}
