# The Wine environment of the Windows test runs, for wine-run.sh and scripts/test-windows.sh:
# headless, in the prefix PREFIX (created on first use), with `wine` naming the program that
# runs Windows programs. Usage: . tests/wine/wine-env.sh PREFIX
export WINEPREFIX="$1"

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
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            echo "== creating the Wine prefix $WINEPREFIX (once, about 700 MB)" >&2
            "$wine" wineboot --init >/dev/null 2>&1
        fi
    ) 9>"$WINEPREFIX.lock"
fi
