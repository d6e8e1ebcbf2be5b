#!/usr/bin/env bash
# The Windows packages as scripts/package-windows.sh makes them, in one command: the zip, one
# folder with the program, the Windows README and the licence, both text files with CR LF and
# the README free of what only the Linux program has; the program a 64-bit Windows GUI program
# that needs no DLL beyond Windows' own; and beside it the installer of the same version, a
# 64-bit Windows program too (tests/wine/windows_installer_test.sh runs it).
set -euo pipefail
cd "$(dirname "$0")/../.."
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# One date for both packings below, however the checkout moves meanwhile.
epoch=$(git log -1 --format=%ct)
out=$(SOURCE_DATE_EPOCH=$epoch scripts/package-windows.sh | tail -2)
zip=$(sed -n '1s/: .*//p' <<<"$out")
setup=$(sed -n '2s/: .*//p' <<<"$out")
name=$(basename "$zip" .zip)
version=$(sed -n 's/^quenlith-helper-\([0-9][0-9.]*[0-9]\)-win64$/\1/p' <<<"$name")
[ -n "$version" ] && [ "$zip" = "$PWD/build/package/$name.zip" ] || fail "unexpected zip: $zip"
# The project's version, as the configure step of package-windows.sh wrote it.
[ "$version" = "$(cat build/windows-package/version.txt)" ] || fail "the zip's version $version is not the project's"
[ "$setup" = "$PWD/build/package/quenlith-helper-$version-setup.exe" ] || fail "unexpected installer: $setup"
file -b "$setup" | grep -q '^PE32+ executable (GUI) x86-64' || fail "the installer is not a 64-bit GUI program: $(file -b "$setup")"

listing=$(cmake -E tar tf "$zip" | sort)
expected=$(printf '%s\n' "$name/" "$name/LICENSE.txt" "$name/README.txt" "$name/quenlith-helper.exe" | sort)
[ "$listing" = "$expected" ] || fail "the zip holds:"$'\n'"$listing"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip")
folder=$work/$name
exe=$folder/quenlith-helper.exe
file -b "$exe" | grep -q '^PE32+ executable (GUI) x86-64' || fail "not a 64-bit GUI program: $(file -b "$exe")"

# Text for Windows: every line ends in CR LF, and is the source's line.
for pair in README.txt:packaging/windows/README-windows.txt LICENSE.txt:LICENSE; do
    text=$folder/${pair%%:*} source=${pair#*:}
    [ "$(tr -d '\r' <"$text" | grep -c '')" = "$(grep -c $'\r$' "$text")" ] || fail "${pair%%:*} has lines without CR LF"
    tr -d '\r' <"$text" | cmp -s - "$source" || fail "${pair%%:*} is not $source"
done
# What a Windows user reads: the Windows folders and the installer, nothing of the Linux program.
readme=$folder/README.txt
for wanted in 'qnlset.dat' '%APPDATA%\Quenlith Helper\' '%LOCALAPPDATA%\Programs\Quenlith Helper\' \
    'ending in "\"' 'Browse...' "quenlith-helper-<version>-setup.exe" 'Close the program' 'Uninstall' 'MIT License'; do
    grep -qF "$wanted" "$readme" || fail "README.txt does not say $wanted"
done
for linux in 'scripts/' '.deb' '~/.config' 'XDG_' 'Linux' 'X11' 'apt' '.md' '.png'; do
    ! grep -qiF -- "$linux" "$readme" || fail "README.txt speaks of $linux: $(grep -iF -- "$linux" "$readme")"
done

# Only the system's own DLLs: nothing that would have to lie beside the program.
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
for dll in $imports; do
    case "$dll" in
    kernel32.dll | user32.dll | gdi32.dll | shell32.dll | comctl32.dll | ole32.dll | msvcrt.dll | advapi32.dll) ;;
    *) fail "the program needs $dll" ;;
    esac
done
# The same bytes once more from the same build: both packages made again from the staged files,
# dated anew, in another time zone (the Linux build's test package_reproducible does the same for
# the Debian packages).
stage=build/windows-package/packaging/windows/stage/$name
rm -f "build/windows-package/packaging/windows/package/$name.zip" "build/windows-package/packaging/windows/package/quenlith-helper-$version-setup.exe"
touch "$stage"/*
(TZ=Asia/Kathmandu cmake --build build/windows-package --target quenlith_windows_packages >"$work/again.log" 2>&1) ||
    { cat "$work/again.log"; fail "packing again"; }
cmp "$zip" "build/windows-package/packaging/windows/package/$name.zip" || fail "the zip differs when made again"
cmp "$setup" "build/windows-package/packaging/windows/package/quenlith-helper-$version-setup.exe" ||
    fail "the installer differs when made again"
# Each entry dated the last commit, to the two seconds that a zip's time holds.
for stamp in $(zipinfo -T -l "$zip" | awk 'NR > 2 && /^[-d]/ {print $8}' | sort -u); do
    at=$(TZ=UTC date -d "${stamp:0:8} ${stamp:9:2}:${stamp:11:2}:${stamp:13:2}" +%s)
    [ $((at - epoch)) -ge -2 ] && [ $((at - epoch)) -le 2 ] || fail "the zip's files are dated $stamp, not as the last commit ($epoch)"
done

echo "windows packages ok: $name.zip, quenlith-helper.exe $(stat -c %s "$exe") bytes, imports: $(echo $imports);" \
    "$(basename "$setup") $(stat -c %s "$setup") bytes"
