#!/usr/bin/env bash
# The Debian packages of BUILD_DIR, the same bytes from two runs of cpack into two folders, with
# SOURCE_DATE_EPOCH the time of the source's last commit and umask 022 (as scripts/package.sh
# sets them): the second run in another time zone, after what the first staged has been dated
# anew; and every member of both packages (the ar members, each file of control.tar and of
# data.tar) dated SOURCE_DATE_EPOCH, not the time of the run. The build is reused: this checks
# the packing, not whether the compiler makes the same program twice (reproducible_build_test.sh
# checks that).
# Usage: reproducible_deb_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build=$(cd "$2" && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

epoch=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null) || { echo "SKIP: $source_dir is no git checkout"; exit 77; }
export SOURCE_DATE_EPOCH=$epoch
umask 022
(cd "$build" && cpack -G DEB -B "$root/a" >"$root/a.log" 2>&1) || { cat "$root/a.log"; fail "cpack"; }
# Whatever cpack stages from is dated now, not as before.
find "$root/a/_CPack_Packages" -exec touch {} +
(cd "$build" && TZ=Asia/Kathmandu cpack -G DEB -B "$root/b" >"$root/b.log" 2>&1) ||
    { cat "$root/b.log"; fail "cpack"; }

expected=$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
count=0
for deb in "$root"/a/*.deb; do
    name=$(basename "$deb")
    [ -f "$root/b/$name" ] || fail "the second run made no $name"
    cmp "$deb" "$root/b/$name" || fail "$name differs between two runs"
    [ "$(ar tv "$deb" | awk '{print $4, $5, $7, $6}' | sort -u)" = "$(TZ=UTC date -d "@$epoch" '+%b %-d %Y %H:%M')" ] ||
        fail "$name: ar members dated $(ar tv "$deb")"
    for part in ctrl-tarfile fsys-tarfile; do
        dates=$(dpkg-deb --$part "$deb" | TZ=UTC tar tv --full-time | awk '{print $4, $5}' | sort -u)
        [ "$dates" = "$expected" ] || fail "$name --$part: files dated $dates, not $expected"
    done
    count=$((count + 1))
done
[ "$count" = 2 ] || fail "cpack made $count packages: $(ls "$root/a")"
echo "reproducible: $(cd "$root/a" && ls *.deb | tr '\n' ' ')(SOURCE_DATE_EPOCH=$epoch)"
