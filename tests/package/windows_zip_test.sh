#!/usr/bin/env bash
# The Windows package as scripts/package-windows.sh makes it: one folder with the program, the
# README and the licence; the program a 64-bit Windows GUI program that needs no DLL beyond
# Windows' own.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$(scripts/package-windows.sh | tail -1)
zip=${out%%:*}
version=$(sed -n 's/^project(QuenlithHelper VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=quenlith-helper-$version-win64
[ "$zip" = "$PWD/build/package/$name.zip" ] || { echo "unexpected package path: $zip" >&2; exit 1; }

listing=$(cmake -E tar tf "$zip" | sort)
expected=$(printf '%s\n' "$name/" "$name/LICENSE" "$name/README.md" "$name/quenlith-helper.exe" | sort)
if [ "$listing" != "$expected" ]; then
    echo "package holds:" >&2
    echo "$listing" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip")
exe=$work/$name/quenlith-helper.exe
file -b "$exe" | grep -q '^PE32+ executable (GUI) x86-64' || { echo "not a 64-bit GUI program: $(file -b "$exe")" >&2; exit 1; }
cmp -s README.md "$work/$name/README.md" && cmp -s LICENSE "$work/$name/LICENSE" || { echo "README or LICENSE differ" >&2; exit 1; }
# Only the system's own DLLs: nothing that would have to lie beside the program.
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
for dll in $imports; do
    case "$dll" in
    kernel32.dll | user32.dll | gdi32.dll | shell32.dll | comctl32.dll | msvcrt.dll | advapi32.dll) ;;
    *) echo "the program needs $dll" >&2; exit 1 ;;
    esac
done
echo "windows package ok: $name.zip, quenlith-helper.exe $(stat -c %s "$exe") bytes, imports: $(echo $imports)"
