#!/usr/bin/env bash
# The program starts from a folder that holds files named as the shared libraries it needs (a
# shared folder that others write into may hold anything) and loads none of them: it prints its
# version and exits 0. Usage: start_folder_libraries_test.sh PROGRAM
set -euo pipefail
program=$(realpath "$1")
fail() { echo "FAIL: $*" >&2; exit 1; }
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
mapfile -t needed < <(objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }')
[ ${#needed[@]} -gt 0 ] || fail "objdump lists no shared library that $program needs"
# Where the loader looks in a folder of its search path: the folder itself and its hardware
# subfolders.
for library in "${needed[@]}"; do
    for place in . glibc-hwcaps/x86-64-v4 glibc-hwcaps/x86-64-v3 glibc-hwcaps/x86-64-v2 tls x86_64; do
        mkdir -p "$folder/$place"
        echo "not a library" >"$folder/$place/$library"
    done
done
output=$(cd "$folder" && "$program" --version 2>&1) || fail "started from such a folder, it failed: $output"
case $output in
"quenlith-helper "*) ;;
*) fail "unexpected output: $output" ;;
esac
echo "started from a folder holding ${#needed[@]} false libraries, it loaded none of them"
