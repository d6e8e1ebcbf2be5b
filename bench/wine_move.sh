#!/usr/bin/env bash
# The Windows program's move pass under Wine against cmd's own `move` of the same files, within
# one volume (one Linux file system): 1,000 and 10,000 files of 1 KiB, made an hour ago, moved
# from a shared folder into an empty mp3 folder. Each pair of a round moves the same fixture,
# made anew before each method, in turns (the first to go alternates):
#   - the pass: bench/move_pass_once.cpp built for Windows, the program's pass (the listing's
#     read of the shared folder, then MovePass with the program's own times), timed inside its
#     process;
#   - cmd: `wine cmd /c move SHARED\*.mp3 MP3\`, timed as a whole process, less an empty run of
#     the same command (an empty shared folder) made beside it: the start of cmd under Wine;
#   - and, beside them, the floor: the least any Windows program does for the same move under
#     Wine (move_pass_once --floor: one read of the folder, then an open, a rename through it and
#     a close for each file), timed inside its process.
# Prints each method's min and median seconds (cmd's move and, beside it, its start-up), the ratio
# of each pair (pass / cmd, pass / floor) as min and median, and the goals, each with its
# baseline beside it: a pass no longer than 1.3 x cmd's move with cmd's start-up left out (1,000
# and 10,000 files), and a 10,000-file pass shorter than the 7.5 s tick. Where the floor itself
# takes longer than the tick, that goal is beyond Wine, and the line says so with the floor.
# Usage: bench/wine_move.sh [pairs = 5] [sizes = "1000 10000"]. Needs scripts/deps.sh test; builds
# the program in build/windows-bench, as bench/wine_listing.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."
pairs=${1:-5}
sizes=${2:-1000 10000}
[ "$pairs" -ge 5 ] || { echo "at least 5 pairs" >&2; exit 2; }
cmake -S . -B build/windows-bench -G Ninja --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENLITH_BUILD_UI=OFF -DQUENLITH_BUILD_TESTS=OFF \
    -DQUENLITH_BUILD_BENCH=ON >/dev/null
cmake --build build/windows-bench --target move_pass_once >/dev/null
. tests/wine/wine-env.sh "$PWD/build/windows-bench/wineprefix"
work=$(mktemp -d /tmp/quenlith-wine-move-XXXXXX)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
# One server for the whole run: without it each start waits for a new one.
wineserver -p >/dev/null 2>&1 || true
QWM_WORK=$work QWM_WINE=$wine QWM_EXE=$PWD/build/windows-bench/bench/move_pass_once.exe \
    python3 - "$pairs" $sizes <<'EOF'
import os, shutil, statistics, subprocess, sys, time

pairs, sizes = int(sys.argv[1]), [int(n) for n in sys.argv[2:]]
work, wine, exe = os.environ["QWM_WORK"], os.environ["QWM_WINE"], os.environ["QWM_EXE"]
TICK = 7.5
GOAL = 1.3

def win(path):  # Wine maps / to Z:
    return "Z:" + path.replace("/", "\\") + "\\"

def fixture(n):
    """A shared folder of n files of 1 KiB, last written an hour ago, and an empty mp3 folder."""
    shutil.rmtree(work + "/d", ignore_errors=True)
    shared, mp3 = work + "/d/shared", work + "/d/mp3"
    os.makedirs(shared); os.makedirs(mp3)
    data, old = b"x" * 1024, time.time() - 3600
    for i in range(n):
        path = "%s/Song %05d.mp3" % (shared, i)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (old, old))
    return shared, mp3

def check(n, shared, mp3, method):
    left, moved = len(os.listdir(shared)), len(os.listdir(mp3))
    if left or moved != n:
        sys.exit("%s moved %d of %d files (%d left)" % (method, moved, n, left))

def timed(argv):
    start = time.monotonic()
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return time.monotonic() - start, done

def inside(argv):
    """The seconds that the program measured inside its process."""
    _, done = timed(argv)
    words = done.stdout.split()
    if done.returncode != 0 or len(words) < 2 or words[0] != "pass":
        sys.exit("%s: %r (status %d)" % (" ".join(argv), done.stdout, done.returncode))
    if "failure none" not in done.stdout:
        sys.exit("the pass failed: " + done.stdout.strip())
    return float(words[1])

def run(method, n):
    shared, mp3 = fixture(n)
    if method == "pass":
        seconds = inside([wine, exe, win(shared), win(mp3)])
    elif method == "floor":
        seconds = inside([wine, exe, "--floor", win(shared), win(mp3)])
    else:
        empty = work + "/empty"
        os.makedirs(empty, exist_ok=True)
        move = lambda folder: [wine, "cmd", "/c", "move", win(folder) + "*.mp3", win(mp3)]
        # cmd's start, beside the real move, in the order of the round.
        first, _ = timed(move(empty))
        whole, _ = timed(move(shared))
        seconds = whole - first
        startup[n].append(first)
    check(n, shared, mp3, method)
    return seconds

inside([wine, exe, "--floor", win(work), win(work)])  # the first start of the prefix's programs
methods = ["pass", "cmd", "floor"]
results = {n: {m: [] for m in methods} for n in sizes}
startup = {n: [] for n in sizes}  # cmd's start, the empty run beside each of its moves
for n in sizes:
    for r in range(pairs):
        order = methods if r % 2 == 0 else list(reversed(methods))
        for m in order:
            results[n][m].append(run(m, n))
        print("%d files, pair %d: " % (n, r + 1) + "  ".join(
            "%s %.3f s" % (m, results[n][m][-1]) for m in methods), file=sys.stderr, flush=True)

def mm(values):
    return "%7.3f %7.3f" % (min(values), statistics.median(values))

med = statistics.median
print("Within one volume, files of 1 KiB; %d interleaved pairs; start-up left out on both sides" % pairs)
print("seconds, min / median        the pass        cmd move        cmd start-up    floor (open, rename, close)")
for n in sizes:
    print("  %6d files          %s %s %s %s" % (n, mm(results[n]["pass"]), mm(results[n]["cmd"]), mm(startup[n]),
                                               mm(results[n]["floor"])))
print("ratio of each pair, min / median   pass / cmd     pass / floor")
for n in sizes:
    r = results[n]
    print("  %6d files                  %s   %s" % (
        n, mm([p / c for p, c in zip(r["pass"], r["cmd"])]), mm([p / f for p, f in zip(r["pass"], r["floor"])])))
print("goals (on the medians)")
for n in sizes:
    r = results[n]
    ratio = med(p / c for p, c in zip(r["pass"], r["cmd"]))
    print("  %6d files: pass <= %.1f x cmd's move, cmd's start-up left out: %.2f, %s"
          "   (baseline: cmd's move %.3f s, its start-up of %.3f s left out of it; the pass %.3f s)" % (
              n, GOAL, ratio, "met" if ratio <= GOAL else "NOT met", med(r["cmd"]), med(startup[n]), med(r["pass"])))
for n in sizes:
    if n < 10000:
        continue
    r = results[n]
    passed, floor = med(r["pass"]), med(r["floor"])
    print("  %6d files: pass < the %.1f s tick: %.3f s, %s   (baseline: the tick; the floor %.3f s)" % (
        n, TICK, passed, "met" if passed < TICK else "NOT met", floor))
    if floor >= TICK:
        print("  %6d files: beyond Wine here: the floor alone takes %.3f s (min %.3f s), over the tick. Measured as"
              " move_pass_once --floor does, inside its process: one read of the shared folder, then for each file"
              " an open, a rename through that handle (no replace) and a close, no check at all. Under Wine each"
              " rename onto a name not taken yet reads the whole mp3 folder, looking for the name in another case,"
              " so each rename of a pass costs more than the one before" % (n, floor, min(r["floor"])))
EOF
