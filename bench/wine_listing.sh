#!/usr/bin/env bash
# The Windows program's listing read under Wine against the Linux one, per entry of the same
# folder: 100,000 files, 30,000 of them mp3 files, read by bench/listing_read.cpp built for each
# (the Windows one in build/windows-bench), in at least 5 interleaved rounds, each taking the
# fastest of 3 reads; prints both figures and the ratio of each round, min and median.
# Usage: bench/wine_listing.sh [rounds = 5]. Needs scripts/deps.sh test.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
[ "$rounds" -ge 5 ] || { echo "at least 5 rounds" >&2; exit 2; }
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENLITH_BUILD_BENCH=ON >/dev/null
cmake --build build/release --target listing_read >/dev/null
cmake -S . -B build/windows-bench -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENLITH_BUILD_UI=OFF -DQUENLITH_BUILD_TESTS=OFF \
    -DQUENLITH_BUILD_BENCH=ON >/dev/null
cmake --build build/windows-bench --target listing_read >/dev/null
. tests/wine/wine-env.sh "$PWD/build/windows-bench/wineprefix"
folder=$(mktemp -d /tmp/quenlith-wine-listing-XXXXXX)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$folder"' EXIT
python3 - "$folder" <<'PY'
import os, sys
folder = sys.argv[1]
for i in range(100_000):
    name = "Song %d.mp3" % i if i % 10 < 3 else "Notes_%d%s" % (i, ".txt" if i % 2 else "")
    open(os.path.join(folder, name), "w").close()
PY
wineserver -p60 >/dev/null 2>&1 || true
linux() { build/release/bench/listing_read "$folder/" 100000; }
windows() { "$wine" build/windows-bench/bench/listing_read.exe "Z:${folder//\//\\}\\" 100000 | tr -d '\r'; }
windows >/dev/null # the first start of the prefix's programs
results=()
for ((r = 0; r < rounds; r++)); do
    if ((r % 2)); then w=$(windows); l=$(linux); else l=$(linux); w=$(windows); fi
    results+=("$l|$w")
done
python3 - "${results[@]}" <<'PY'
import statistics, sys
rows = []
for arg in sys.argv[1:]:
    l, w = (s.split() for s in arg.split("|"))
    if l[5:] != w[5:]:
        sys.exit("the two listings differ: %s against %s" % (l[5:], w[5:]))
    rows.append((float(l[1]), float(l[3]), float(w[1]), float(w[3])))
print("100,000 entries, %s mp3 files; %d interleaved rounds, the fastest of 3 reads in each" % (l[5], len(rows)))
print("microseconds an entry (median)     Linux    Windows under Wine")
print("  mp3 listing (*.mp3)           %8.3f %10.3f" % (statistics.median(r[0] for r in rows), statistics.median(r[2] for r in rows)))
print("  all files (*)                 %8.3f %10.3f" % (statistics.median(r[1] for r in rows), statistics.median(r[3] for r in rows)))
print("ratio of each round, Wine / Linux   min     median  goal")
for label, a, b in (("mp3 listing", 2, 0), ("all files", 3, 1)):
    ratios = [r[a] / r[b] for r in rows]
    print("  %-30s %6.2f %8.2f  <= 2" % (label, min(ratios), statistics.median(ratios)))
PY
