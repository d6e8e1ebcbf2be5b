#!/usr/bin/env bash
# Builds the Debian packages from BUILD_DIR and checks quenlith-helperd's: its files (the
# program, its manual page, both systemd units), that it shares no file with the desktop
# package, that its dependencies carry no toolkit or X library, lintian (any error or warning
# fails; on the hardened package any tag that is not overridden), the hardening of the program
# when the build is meant to be hardened, that the manual page names every option of the
# program's help, that the units' command line works in the folder systemd gives them, that the
# units keep none of the settings that would hide the user's folders or the client's open files
# from the program, and, with the package laid over this machine's /usr in a private mount
# namespace (as root), systemd-analyze verify and security of both units as installed.
# Usage: helperd_package_test.sh BUILD_DIR hardened|plain
set -euo pipefail
build=$(cd "$1" && pwd)
hardening=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$root/out" >"$root/cpack.log" 2>&1) || { cat "$root/cpack.log"; fail "cpack"; }
deb=$(ls "$root"/out/quenlith-helperd_*_amd64.deb)
desktop_deb=$(ls "$root"/out/quenlith-helper_*_amd64.deb)
dpkg-deb -x "$deb" "$root/root"
tree=$root/root
program=$tree/usr/bin/quenlith-helperd
user_unit=usr/lib/systemd/user/quenlith-helperd.service
system_unit=usr/lib/systemd/system/quenlith-helperd@.service

for f in usr/bin/quenlith-helperd \
         usr/share/man/man1/quenlith-helperd.1.gz \
         "$user_unit" "$system_unit" \
         usr/share/doc/quenlith-helperd/copyright \
         usr/share/doc/quenlith-helperd/changelog.gz; do
    [ -f "$tree/$f" ] || fail "missing $f"
done
[ -x "$program" ] || fail "binary not executable"
! objdump -p "$program" | grep -qE '^ *(RPATH|RUNPATH) ' ||
    fail "the installed program has a run path: $(objdump -p "$program" | grep -E 'RPATH|RUNPATH')"

# Both packages install together: dpkg refuses two that own the same file.
files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sort; }
shared=$(comm -12 <(files "$deb") <(files "$desktop_deb"))
[ -z "$shared" ] || fail "files in both packages: $shared"

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libsystemd0; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
! grep -qiE 'qt|libx|xcb|libgl|fontconfig|wayland' <<<"$depends" || fail "Depends names a toolkit or X library: $depends"
version=$(dpkg-deb -f "$deb" Version)
[ "$(env -u DISPLAY "$program" --version)" = "quenlith-helperd $version" ] || fail "--version: $("$program" --version)"

lintian_fails=error,warning
[ "$hardening" = hardened ] && lintian_fails=error,warning,info,pedantic
echo "== lintian -EvIL +pedantic (fails on $lintian_fails)"
lintian -EvIL +pedantic --fail-on "$lintian_fails" "$deb" || fail "lintian"
if [ "$hardening" = hardened ]; then
    echo "== hardening-check"
    hardening-check --nocfprotection "$program" || fail "hardening"
fi

# Every option the program's help lists has its item in the manual page (the line after a .TP).
items=$(zcat "$tree/usr/share/man/man1/quenlith-helperd.1.gz" | awk 'previous == ".TP" { print } { previous = $0 }' |
    sed 's/\\-/-/g')
options=$("$program" --help | grep -oE '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u)
[ -n "$options" ] || fail "no option in --help"
for option in $options; do
    grep -qE -- "(^|[ \"])$option([ \"]|$)" <<<"$items" || fail "the manual page has no item for $option"
done

# The units' command line, in the environment systemd gives a User= service (HOME, no
# XDG_CONFIG_HOME): it works in ~/.config/quenlith-helper/, made when missing.
for unit in "$user_unit" "$system_unit"; do
    exec_start=$(sed -n 's/^ExecStart=//p' "$tree/$unit")
    [ "${exec_start%% *}" = /usr/bin/quenlith-helperd ] || fail "$unit starts $exec_start"
    rm -rf "$root/home"
    mkdir "$root/home"
    # shellcheck disable=SC2086 # the unit's words, as systemd splits them
    (cd / && env -i HOME="$root/home" "$tree"${exec_start} --show >"$root/show.txt") ||
        fail "$unit: its command line with --show failed"
    [ -d "$root/home/.config/quenlith-helper" ] || fail "$unit: no settings folder made in ~/.config"
    grep -qx 'move=0' "$root/show.txt" || fail "$unit: --show printed $(cat "$root/show.txt")"
done

# Settings that would break the program wherever its folders are, with the reason; none may be
# in either unit. The folders can be anywhere the user may write, the home folder included; a
# user namespace of its own would hide the client's /proc/PID/fd; sd_notify needs AF_UNIX.
forbidden=(
    '^ProtectHome=' "the shared and mp3 folders may be in a home folder"
    '^ProtectSystem=strict' "a read-only system makes every move out of /srv, /mnt ... fail"
    '^(ReadOnlyPaths|InaccessiblePaths|TemporaryFileSystem)=' "the folders can be anywhere"
    '^PrivateUsers=(yes|true|1|on)' "a user namespace of its own hides the client's open files"
    '^ProcSubset=pid' "the program reads /proc/self/mountinfo"
    '^ProtectProc=(noaccess|ptraceable)' "the client's processes must stay readable"
    '^RestrictAddressFamilies=(none|~.*AF_UNIX)' "sd_notify speaks AF_UNIX"
)
for unit in "$user_unit" "$system_unit"; do
    for ((i = 0; i < ${#forbidden[@]}; i += 2)); do
        line=$(grep -E "${forbidden[i]}" "$tree/$unit" || true)
        [ -z "$line" ] || fail "$unit: $line: ${forbidden[i + 1]}"
    done
    # An allow list of address families holds AF_UNIX.
    line=$(grep -E '^RestrictAddressFamilies=[^~]' "$tree/$unit" | grep -vw AF_UNIX || true)
    [ -z "$line" ] || fail "$unit: $line: sd_notify speaks AF_UNIX"
done

# systemd-analyze reads the units where systemd would, so the package is laid over this
# machine's /usr (overlays, in a mount namespace of this test's own, which go with it).
if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "SKIP: systemd-analyze verify needs a mount namespace of its own (root and unshare)"
    exit 77
fi
cat >"$root/analyze.sh" <<'EOF'
set -euo pipefail
tree=$1
for d in usr/bin usr/share/man/man1 usr/lib/systemd/system usr/lib/systemd/user; do
    mount -t overlay overlay -o "lowerdir=$tree/$d:/$d" "/$d"
done
export XDG_RUNTIME_DIR=$2
echo "== systemd-analyze verify"
out=$(systemd-analyze verify quenlith-helperd@alice.service 2>&1) || { echo "$out"; exit 1; }
[ -z "$out" ] || { echo "$out"; exit 1; }
out=$(systemd-analyze --user verify quenlith-helperd.service 2>&1) || { echo "$out"; exit 1; }
[ -z "$out" ] || { echo "$out"; exit 1; }
echo "== systemd-analyze security"
# The system unit is the sandboxed one, at 0.9 as its settings were chosen: any exposure above
# that means one of them went (each alone is worth 0.1 to 1.8).
systemd-analyze security --offline=yes --threshold=9 quenlith-helperd@alice.service | tail -1
systemd-analyze --user security --offline=yes quenlith-helperd.service | tail -1
EOF
mkdir -m 700 "$root/runtime"
unshare --mount --propagation private bash "$root/analyze.sh" "$tree" "$root/runtime" ||
    fail "systemd-analyze verify or security"
echo "package: $(basename "$deb") installs beside $(basename "$desktop_deb"), validates and its units verify"
