#!/usr/bin/env bash
# Two whole builds of SOURCE_DIR's last commit give the same packages, byte for byte. Each is
# built in a clone of its own, the two at paths of other lengths (so their source and build
# folders differ), the second in another time zone and later (so every file of its checkout is
# dated otherwise), with umask 022 and, while building, no SOURCE_DATE_EPOCH:
# - deb: both Debian packages, from the build of the preset release without its tests and
#   benchmarks, packed by cpack with SOURCE_DATE_EPOCH the time of the commit (as
#   scripts/package.sh packs them);
# - windows: the zip and the installer, from the build of the preset windows without its tests
#   (which dates them the time of the commit, as scripts/package-windows.sh does).
# A package that differs is named, with each file in it that differs and where.
# Usage: reproducible_build_test.sh deb|windows SOURCE_DIR
set -euo pipefail
kind=$1
source_dir=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
case "$kind" in
deb | windows) ;;
*) fail "usage: $0 deb|windows SOURCE_DIR" ;;
esac

commit=$(git -C "$source_dir" rev-parse --verify -q HEAD 2>/dev/null) || { echo "SKIP: $source_dir is no git checkout"; exit 77; }
epoch=$(git -C "$source_dir" log -1 --format=%ct "$commit")
unset SOURCE_DATE_EPOCH
umask 022
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
jobs=$(nproc)

# build CLONE: a clone of the commit in CLONE, built, its packages in CLONE/build/package.
build() {
    local clone=$1
    git clone -q --shared --no-checkout "$source_dir" "$clone"
    git -C "$clone" checkout -q --detach "$commit"
    cd "$clone"
    if [ "$kind" = deb ]; then
        cmake --preset release -DQUENLITH_BUILD_TESTS=OFF -DQUENLITH_BUILD_BENCH=OFF
        cmake --build --preset release -j "$jobs"
        (cd build/release && SOURCE_DATE_EPOCH=$epoch cpack -G DEB -B "$clone/build/package")
    else
        cmake --preset windows -DQUENLITH_BUILD_TESTS=OFF
        cmake --build --preset windows -j "$jobs" --target quenlith_windows_packages
        cp -a build/windows/packaging/windows/package build/package
    fi
}
clones=("$root/a" "$root/another-folder/quenlith-helper-checkout")
log=$root/build.log
(build "${clones[0]}") >"$log" 2>&1 || { tail -50 "$log"; fail "the build in ${clones[0]}"; }
(TZ=Asia/Kathmandu build "${clones[1]}") >"$log" 2>&1 || { tail -50 "$log"; fail "the build in ${clones[1]}"; }

# unpack PACKAGE FOLDER: the files PACKAGE holds into FOLDER, and into FOLDER.list the list of
# its members with their modes, owners and dates.
unpack() {
    local package=$1 folder=$2
    mkdir -p "$folder"
    case "$package" in
    *.deb)
        dpkg-deb -R "$package" "$folder"
        {
            ar tv "$package"
            dpkg-deb --ctrl-tarfile "$package" | TZ=UTC tar tv --full-time
            dpkg-deb --fsys-tarfile "$package" | TZ=UTC tar tv --full-time
        } >"$folder.list"
        ;;
    *.zip)
        (cd "$folder" && unzip -q "$package")
        zipinfo -v "$package" | grep -v '^Archive:' >"$folder.list"
        ;;
    *.exe)
        # What the installer is made of (see packaging/windows/CMakeLists.txt).
        cp -a "${package%/build/package/*}/build/windows/packaging/windows/dated/." "$folder"
        (cd "$folder" && TZ=UTC ls -lR --full-time .) >"$folder.list"
        ;;
    esac
}

# sections_at FILE: for the bytes named on the input, counted from 1, ", in " and the sections of
# the program FILE (ELF or PE, as objdump lists them) that hold them; nothing for a file that
# is no program.
sections_at() {
    local table idx name size offset flags at i found=() names=() starts=() ends=()
    table=$(objdump -h "$1" 2>/dev/null) || return 0
    while read -r idx name size _ _ offset _; do
        [[ $idx =~ ^[0-9]+$ ]] || continue
        read -r flags
        [[ $flags == *CONTENTS* ]] || continue
        names+=("$name") starts+=($((16#$offset))) ends+=($((16#$offset + 16#$size)))
    done <<<"$table"
    while read -r at; do
        name="no section (the headers or the symbol table)"
        for i in "${!names[@]}"; do
            ((at - 1 >= starts[i] && at - 1 < ends[i])) && name=${names[i]} && break
        done
        [[ " ${found[*]} " == *" $name "* ]] || found+=("$name")
    done
    echo ", in ${found[*]}"
}

# differences ONE TWO: each file that is not the same in the folders ONE and TWO, and where
# (the first thousand bytes that differ).
differences() {
    local file bytes
    while read -r file; do
        if [ ! -f "$1/$file" ] || [ ! -f "$2/$file" ]; then
            echo "  $file: only in one of them"
        elif ! cmp -s "$1/$file" "$2/$file"; then
            bytes=$(cmp -l "$1/$file" "$2/$file" 2>/dev/null | head -1000 | awk '{print $1}' || true)
            if [ -z "$bytes" ]; then
                echo "  $file: one is the other cut short"
            else
                echo "  $file: $(cmp -l "$1/$file" "$2/$file" 2>/dev/null | wc -l) bytes differ from byte" \
                    "$(head -1 <<<"$bytes")$(sections_at "$1/$file" <<<"$bytes")"
            fi
        fi
    done < <({ (cd "$1" && find . -type f) && (cd "$2" && find . -type f); } | sort -u)
}

made=()
for clone in "${clones[@]}"; do
    made+=("$(cd "$clone/build/package" && find . -maxdepth 1 -type f -printf '%f\n' | sort | tr '\n' ' ')")
done
[ "${made[0]}" = "${made[1]}" ] || fail "the builds made other packages: ${made[0]}/ ${made[1]}"
read -ra packages <<<"${made[0]}"
[ ${#packages[@]} = 2 ] || fail "the build made ${#packages[@]} packages: ${made[0]}"
differ=()
for name in "${packages[@]}"; do
    first=${clones[0]}/build/package/$name second=${clones[1]}/build/package/$name
    cmp -s "$first" "$second" && continue
    differ+=("$name")
    echo "$name differs between the builds in ${clones[0]} and ${clones[1]}:" >&2
    unpack "$first" "$root/one/$name"
    unpack "$second" "$root/two/$name"
    files=$(differences "$root/one/$name" "$root/two/$name")
    echo "${files:-  (no file in it differs)}" >&2
    diff "$root/one/$name.list" "$root/two/$name.list" | sed -n 's/^\([<>]\) /  \1 /p' >&2 || true
done
[ ${#differ[@]} = 0 ] || fail "${differ[*]}: not the same from two builds of $commit"
echo "the same from two builds of $commit: ${packages[*]} (SOURCE_DATE_EPOCH=$epoch)"
