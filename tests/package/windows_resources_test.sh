#!/usr/bin/env bash
# The Windows program's resources, read from the .exe with wrestool (icoutils): the icon group
# with the four sizes, each drawn from the program's SVG; the version resource's numbers and
# texts equal to the project's version; the manifest (asInvoker, aware of the system's DPI).
# Usage: windows_resources_test.sh PROGRAM.exe VERSION ICON.svg
set -euo pipefail
exe=$1 version=$2 svg=$3
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
for tool in wrestool icotool rsvg-convert compare; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh test installs it)"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The icon group: one, with 16, 32, 48 and 256 pixels in 32 bits, each the SVG's picture.
wrestool -x -t 14 -o "$work" "$exe" || fail "no icon group"
mapfile -t groups < <(find "$work" -name '*.ico')
[ ${#groups[@]} -eq 1 ] || fail "expected one icon group, found ${#groups[@]}"
sizes=$(icotool -l "${groups[0]}" | sed -n 's/.*--width=\([0-9]*\) --height=\([0-9]*\) --bit-depth=32.*/\1x\2/p' | tr '\n' ' ')
[ "$sizes" = "16x16 32x32 48x48 256x256 " ] || fail "icon sizes: $sizes ($(icotool -l "${groups[0]}"))"
icotool -x -o "$work" "${groups[0]}"
for size in 16 32 48 256; do
    picture=$(find "$work" -name "*_${size}x${size}x32.png")
    rsvg-convert -w "$size" -h "$size" -o "$work/svg-$size.png" "$svg"
    # The same pixels, alpha included, as the SVG drawn at that size.
    difference=$(compare -metric AE "$picture" "$work/svg-$size.png" null: 2>&1) || true
    [ "$difference" = 0 ] || fail "the ${size}-pixel icon differs from the SVG in $difference pixels"
done

# The version: the fixed part's four numbers (after "VS_VERSION_INFO" and its padding, at byte 40:
# the signature, the structure's version, then the file's and the product's versions, each as
# major.minor, patch.tweak), and the texts.
wrestool -x --raw -t 16 "$exe" >"$work/version.res" || fail "no version resource"
IFS=. read -r major minor patch tweak <<<"$version"
numbers=$(printf '%08x %08x' $(((major << 16) | ${minor:-0})) $(((${patch:-0} << 16) | ${tweak:-0})))
fixed=$(od -A n -t x4 -j 40 -N 24 "$work/version.res" | xargs)
[ "$fixed" = "feef04bd 00010000 $numbers $numbers" ] || fail "fixed version fields: $fixed, not for $version"
texts=$(strings -el "$work/version.res" | tr '\n' '|')
for pair in "FileVersion|$version" "ProductVersion|$version" "ProductName|Quenlith Helper" \
    "FileDescription|Quenlith Helper" "OriginalFilename|quenlith-helper.exe" \
    "LegalCopyright|Copyright (c) 2026 The Quenlith Helper developers. MIT License."; do
    [[ "|$texts" == *"|$pair|"* ]] || fail "version texts lack $pair: $texts"
done

# The manifest: well-formed, as the loader wants it, run as the user, aware of the system's DPI.
wrestool -x --raw -t 24 "$exe" >"$work/manifest.xml" || fail "no manifest"
grep -q '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>' "$work/manifest.xml" || fail "not asInvoker"
grep -q '<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</dpiAware>' "$work/manifest.xml" ||
    fail "not aware of the system's DPI"
grep -q "version=\"$major.${minor:-0}.${patch:-0}.${tweak:-0}\"" "$work/manifest.xml" || fail "the manifest's version is not $version"
if command -v xmllint >/dev/null; then
    xmllint --noout "$work/manifest.xml" || fail "the manifest is not well-formed XML"
fi
echo "windows resources ok: icons $sizes, version $version, manifest asInvoker and DPI-aware"
