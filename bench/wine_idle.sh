#!/usr/bin/env bash
# The Windows program's idle CPU under Wine, as a share of one core, with "Move files" on, in
# five states side by side (each program in a Wine prefix of its own, so that each has its own
# wineserver): its shared folder empty; holding 100,000 other files; holding them while writers
# that close their file after each chunk work there (one opens a .part file, appends 64 KiB and
# closes it every 100 ms, another does the same and every 5 s renames its file to a new .part
# name); holding them while a writer keeps its .part file open, appending 64 KiB every 100 ms;
# and holding 1,000,000 other files. Beside them, in a prefix of its own too, the baseline: a
# bare Win32 window (bench/bare_window_win32.cpp: the panel's size, one colour, a timer at the
# pass's 7.5 s whose tick does nothing), what any waiting window with that timer costs under
# Wine here. Each round starts them all afresh, waits until each program has moved a probe mp3
# (and the bare window is on the display) and each one's CPU has settled, then counts
# ROUND_SECONDS of idle in the same window for all of them; each program's figures are then
# divided by the bare window's of the same round (min and median of the rounds' ratios, goal <=
# 1.2 for the program with its wineserver and for the whole prefix; at least 5 rounds for those to
# mean much). Beside each state with writers, in a prefix of its own as well, the bare window
# also keeping the one watch of that shared folder that the program cannot do without (the same
# changes asked for as the watch of the files that arrive whole), taken at each tick: the floor
# of that watch, which the writers' states are also divided by.
# Then one more start of the five programs and the bare window, each prefix's wineserver logging
# every request it takes (-d1), the programs traced (strace -f --seccomp-bpf -e trace=getdents64
# -y), for TRACE_SECONDS: the wineserver requests a tick of each, and how often each program
# re-reads its shared folder.
# CPU: utime+stime (/proc/PID/stat, 10-ms ticks) and the scheduler's nanosecond count
# (/proc/PID/task/*/schedstat), of the program's Wine process, of its wineserver, and of every
# process of its prefix (explorer.exe, services.exe, ...).
# Usage: bench/wine_idle.sh [rounds = 5] [round seconds = 30] [trace seconds = 60]
# Needs the program built (scripts/package-windows.sh); builds the bare window itself (in
# build/windows-bench, as bench/wine_listing.sh does); runs itself on a private X display.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${QWI_ON_DISPLAY:-}" ]; then
    QWI_ON_DISPLAY=1 exec tests/x11/with_x11.sh "$0" "$@"
fi
exe=${QWI_EXE:-$PWD/build/windows-package/win32/quenlith-helper.exe}
[ -f "$exe" ] || { echo "no $exe: run scripts/package-windows.sh" >&2; exit 1; }
bare=${QWI_BARE:-}
if [ -z "$bare" ]; then
    cmake -S . -B build/windows-bench -G Ninja --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENLITH_BUILD_UI=OFF -DQUENLITH_BUILD_TESTS=OFF \
        -DQUENLITH_BUILD_BENCH=ON >/dev/null
    cmake --build build/windows-bench --target bare_window_win32 >/dev/null
    bare=$PWD/build/windows-bench/bench/bare_window_win32.exe
fi
base=${QWI_BASE:-/tmp/quenlith-wine-idle/base-prefix}
. tests/wine/wine-env.sh "$base" --keep-display # makes the base prefix once
work=$(mktemp -d /tmp/qwi-XXXXXX)
trap 'for p in "$work"/prefix-*; do WINEPREFIX=$p wineserver -k >/dev/null 2>&1 || true; done; rm -rf "$work"' EXIT
for state in empty full closing held million bare watch-closing watch-held; do
    cp -a "$base" "$work/prefix-$state"
done
QWI_WORK=$work QWI_WINE=$wine QWI_EXE=$exe QWI_BARE=$bare python3 - "$@" <<'EOF'
import os, sys, time, glob, subprocess, signal, statistics, re

rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
round_s = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
trace_s = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0
work, wine, exe, bare = os.environ["QWI_WORK"], os.environ["QWI_WINE"], os.environ["QWI_EXE"], os.environ["QWI_BARE"]
TICK = 7.5
HZ = os.sysconf("SC_CLK_TCK")
STATES = ["empty", "full", "closing", "held", "million"]
LABELS = {"empty": "empty", "full": "100,000 quiet files", "closing": "writers that close",
          "held": "writers that keep open", "million": "1,000,000 files"}
FILES = {"empty": 0, "full": 100_000, "closing": 100_000, "held": 100_000, "million": 1_000_000}
GOAL = 1.2
BARE = "bare"  # the bare window's prefix and folder
# Beside each state with writers, the bare window keeping the one watch of that state's shared
# folder that the program cannot do without (bench/bare_window_win32.cpp FOLDER): what Wine costs
# for that watch while the writers work, with no listing and no pass.
WATCHING = {"closing": "watch-closing", "held": "watch-held"}
BASELINES = [BARE] + list(WATCHING.values())

def winpath(p):  # Wine maps / to Z:
    return "Z:" + p.replace("/", "\\") + "\\"

def make_state(state):
    d = os.path.join(work, state)
    os.makedirs(d + "/shared"); os.makedirs(d + "/mp3")
    with open(d + "/qnlset.dat", "wb") as f:
        f.write(('"%s","%s",1,0\r\n' % (winpath(d + "/shared"), winpath(d + "/mp3"))).encode())
    kinds = ["photo %07d.jpg", "notes %07d.txt", "Document %07d.pdf", "video clip %07d.mkv"]
    for i in range(FILES[state]):
        os.close(os.open(d + "/shared/" + kinds[i % 4] % i, os.O_WRONLY | os.O_CREAT, 0o644))
    return d

dirs = {s: make_state(s) for s in STATES}
for b in BASELINES:
    dirs[b] = os.path.join(work, b)
    os.makedirs(dirs[b])
watched = {w: winpath(dirs[s] + "/shared") for s, w in WATCHING.items()}

def bare_title(state):
    return "bare window" + (" watching " + watched[state] if state in watched else "")

def start_writers(folder, held):
    """The writers of one state, in a process of their own: with `held`, one that keeps its .part
    file open and appends 64 KiB every 100 ms; without, one that opens its .part file, appends
    64 KiB and closes it every 100 ms, and one that does the same and every 5 s renames its file
    to a new .part name."""
    pid = os.fork()
    if pid:
        return pid
    chunk = b"x" * 65536
    closer = folder + "/closing download.mkv.part"
    kept = os.open(folder + "/held download.iso.part", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644) if held else -1
    rotating = folder + "/download 0.part"
    nxt = time.monotonic(); n = 0
    while True:
        cut = n % 256 == 255  # 16 MiB
        if held:
            if cut:
                os.ftruncate(kept, 0)
            os.write(kept, chunk)
        else:
            for name in (closer, rotating):
                fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_APPEND | (os.O_TRUNC if cut else 0), 0o644)
                os.write(fd, chunk); os.close(fd)
        n += 1
        if not held and n % 50 == 0:  # every 5 s, a new name
            new = folder + "/download %d.part" % (n // 50)
            os.rename(rotating, new); rotating = new
        nxt += 0.1
        time.sleep(max(0.0, nxt - time.monotonic()))

def env_of(state):
    e = dict(os.environ)
    e["WINEPREFIX"] = os.path.join(work, "prefix-" + state)
    return e

def prefix_pids(state):
    """Every process whose WINEPREFIX is the state's: {pid: comm}."""
    want = ("WINEPREFIX=" + os.path.join(work, "prefix-" + state)).encode()
    found = {}
    for p in glob.glob("/proc/[0-9]*"):
        try:
            with open(p + "/environ", "rb") as f:
                if want not in f.read().split(b"\0"):
                    continue
            with open(p + "/comm") as f:
                found[int(p[6:])] = f.read().strip()
        except OSError:
            pass
    return found

def wineserver_of(state):
    for pid, comm in prefix_pids(state).items():
        if comm.startswith("wineserver"):
            return pid
    return None

def stat_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / HZ  # utime, stime
    except OSError:
        return 0.0

def sched_seconds(pid):
    total = 0
    for t in glob.glob("/proc/%d/task/*/schedstat" % pid):
        try:
            with open(t) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e9

def bare_shown(state):
    """Whether that bare window is mapped on the display."""
    found = subprocess.run(["xwininfo", "-name", bare_title(state)], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
    return found.returncode == 0 and "IsViewable" in found.stdout

class Instance:
    def __init__(self, state):
        self.state, self.dir = state, dirs[state]
        if state not in BASELINES:
            probe = self.dir + "/shared/probe.mp3"
            with open(probe, "wb") as f:
                f.write(b"ID3")
            old = time.time() - 60
            os.utime(probe, (old, old))
        self.started = time.monotonic()
        argv = [wine, exe] if state not in BASELINES else [wine, bare] + ([watched[state]] if state in watched else [])
        self.proc = subprocess.Popen(argv, cwd=self.dir, env=env_of(self.state),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.proc.pid  # wine64 execs the preloader, which becomes the program
        self.server = None

    def ready(self):
        if self.state in BASELINES:
            return bare_shown(self.state)
        return os.path.exists(self.dir + "/mp3/probe.mp3") and not os.path.exists(self.dir + "/shared/probe.mp3")

    def sample(self):
        if self.server is None:
            self.server = wineserver_of(self.state)
        others = [p for p, c in prefix_pids(self.state).items() if p not in (self.pid, self.server)]
        return {
            "prog_stat": stat_seconds(self.pid), "prog_ns": sched_seconds(self.pid),
            "srv_stat": stat_seconds(self.server) if self.server else 0.0,
            "srv_ns": sched_seconds(self.server) if self.server else 0.0,
            "rest": {p: sched_seconds(p) for p in others},
        }

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=env_of(self.state), stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env_of(self.state), stderr=subprocess.DEVNULL)
        self.proc.wait()
        if self.state in BASELINES:
            return
        try:
            os.unlink(self.dir + "/mp3/probe.mp3")
        except OSError:
            pass

def delta(a, b, seconds):
    rest = sum(v - a["rest"].get(p, 0.0) for p, v in b["rest"].items())
    return {k: 100.0 * (b[k] - a[k]) / seconds for k in ("prog_stat", "prog_ns", "srv_stat", "srv_ns")} | {
        "rest_ns": 100.0 * rest / seconds}

def start_settled(names):
    """Starts those named; returns once each program has moved its probe mp3 (the pass runs and
    the settings were taken), the bare window is shown, and the CPU of each over two tick-long
    windows in a row agrees."""
    insts = {s: Instance(s) for s in names}
    deadline = time.monotonic() + 120
    while not all(i.ready() for i in insts.values()):
        for i in insts.values():
            if i.proc.poll() is not None:
                sys.exit("the %s program ended (status %s)" % (i.state, i.proc.returncode))
        if time.monotonic() > deadline:
            sys.exit("no probe moved in 120 s: " + ", ".join(s for s, i in insts.items() if not i.ready()))
        time.sleep(0.2)
    last = {s: None for s in names}
    prev = {s: i.sample() for s, i in insts.items()}
    for _ in range(12):
        time.sleep(TICK)
        settled = True
        for s, i in insts.items():
            now = i.sample()
            rate = (now["prog_ns"] + now["srv_ns"]) - (prev[s]["prog_ns"] + prev[s]["srv_ns"])
            if last[s] is None or abs(rate - last[s]) > 0.25 * max(rate, last[s]) + 0.002:
                settled = False
            last[s], prev[s] = rate, now
        if settled:
            break
    return insts

def start_logged_server(state):
    """Starts the state's wineserver, before any program of its prefix, with every request it takes
    written to a log (-d1); returns the log's path."""
    log = os.path.join(work, "server-%s.log" % state)
    with open(log, "wb") as out:
        server = subprocess.Popen(["wineserver", "-f", "-p", "-d1"], env=env_of(state), stdout=out, stderr=out)
    deadline = time.monotonic() + 30
    while not os.path.exists("/proc/%d/cwd/socket" % server.pid):  # it serves from its own folder
        if server.poll() is not None or time.monotonic() > deadline:
            sys.exit("the logging wineserver of %s did not start" % state)
        time.sleep(0.05)
    return log

def requests_a_tick(log, start, end):
    """Of the requests that the log holds from `start` to `end` (offsets): those between the first and
    the last tick of the window's timer, a tick, as (all of the prefix, of them the program's process,
    ticks seen). A tick is the program's WM_TIMER of timer 1 handed over by get_message."""
    with open(log, "rb") as f:
        text = f.read().decode("latin-1")
    process = {}  # thread -> its process: a process's first thread, and the threads it makes
    for m in re.finditer(r"^([0-9a-f]{4}): (?:init_first_thread\(\) = 0 \{ pid=|new_thread\(\) = 0 \{ tid=)"
                         r"([0-9a-f]+)", text, re.M):
        if "init_first_thread" in m.group(0):
            process[m.group(1)] = m.group(2)
        else:
            process[m.group(2)] = process.get(m.group(1))
    lines = text[start:end].splitlines()
    series = {}
    for n, line in enumerate(lines):
        if "get_message() = 0 {" in line and "msg=00000113, wparam=00000001," in line:
            win = re.search(r"win=([0-9a-f]+)", line).group(1)
            series.setdefault((line[:4], win), []).append(n)
    if not series:
        return None
    expected = trace_s / TICK
    (thread, _), ticks = min(series.items(), key=lambda item: abs(len(item[1]) - expected))
    if len(ticks) < 2:
        return None
    request = re.compile(r"^([0-9a-f]{4}): [a-z_]+\( ")
    every = mine = 0
    for line in lines[ticks[0] + 1:ticks[-1] + 1]:
        m = request.match(line)
        if m:
            every += 1
            mine += process.get(m.group(1)) == process.get(thread)
    return every / (len(ticks) - 1), mine / (len(ticks) - 1), len(ticks)

writers = [start_writers(dirs["closing"] + "/shared", False), start_writers(dirs["held"] + "/shared", True)]
results = {s: [] for s in STATES + BASELINES}
try:
    for r in range(rounds):
        insts = start_settled(STATES + BASELINES)
        before = {s: i.sample() for s, i in insts.items()}
        t0 = time.monotonic()
        time.sleep(round_s)
        seconds = time.monotonic() - t0
        for s, i in insts.items():
            results[s].append(delta(before[s], i.sample(), seconds))
        for i in insts.values():
            i.stop()
        print("round %d: " % (r + 1) + "  ".join(
            "%s %.4f+%.4f%%" % (s, results[s][-1]["prog_ns"], results[s][-1]["srv_ns"]) for s in STATES + BASELINES),
            file=sys.stderr, flush=True)

    # The trace: a fresh start, each prefix's wineserver started first with every request it
    # takes logged (-d1); getdents64 of the program (every thread) and of its wineserver.
    logs = {s: start_logged_server(s) for s in STATES + [BARE]}
    insts = start_settled(STATES + [BARE])
    traces = {}
    for s in STATES:
        i = insts[s]
        for who, pid in (("prog", i.pid), ("srv", i.server)):
            out = os.path.join(work, "trace-%s-%s.txt" % (s, who))
            traces[(s, who)] = (subprocess.Popen(["strace", "-f", "--seccomp-bpf", "-qq", "-y", "-e", "trace=getdents64",
                                                  "-o", out, "-p", str(pid)],
                                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL), out, pid)
    def all_traced(pid):
        for t in glob.glob("/proc/%d/task/*/status" % pid):
            with open(t) as f:
                if re.search(r"^TracerPid:\s+0$", f.read(), re.M):
                    return False
        return True
    while not all(all_traced(pid) for _, _, pid in traces.values()):
        time.sleep(0.05)
    logged_from = {st: os.path.getsize(log) for st, log in logs.items()}
    t0 = time.monotonic()
    time.sleep(trace_s)
    minutes = (time.monotonic() - t0) / 60
    counted = {k: os.path.getsize(out) for k, (_, out, _) in traces.items()}
    logged_to = {st: os.path.getsize(log) for st, log in logs.items()}
    # The tracer's check: an mp3 that appears is a change that matters, so the next pass reads
    # the folder again; the trace must show that read.
    programs = [insts[st] for st in STATES]
    for i in programs:
        with open(i.dir + "/shared/check.mp3", "wb") as f:
            f.write(b"ID3")
    deadline = time.monotonic() + 180  # a read of 1,000,000 files under Wine takes a while
    while not all(os.path.exists(i.dir + "/mp3/check.mp3") for i in programs):
        if time.monotonic() > deadline:
            sys.exit("the check mp3 was not moved in 180 s: " + ", ".join(
                i.state for i in programs if not os.path.exists(i.dir + "/mp3/check.mp3")))
        time.sleep(0.2)
    for p, _, _ in traces.values():
        p.send_signal(signal.SIGINT); p.wait()
    for i in insts.values():
        i.stop()
    for i in programs:
        os.unlink(i.dir + "/mp3/check.mp3")
finally:
    for w in writers:
        os.kill(w, signal.SIGKILL); os.waitpid(w, 0)

def med(v): return statistics.median(v)
print('"Move files" on; %d rounds of %.0f s, the five states and the bare window (also watching each writers\' folder)'
      ' side by side, each in a prefix of its own' % (rounds, round_s))
NAMES = LABELS | {BARE: "bare window (baseline)", "watch-closing": "bare window watching: close",
                  "watch-held": "bare window watching: open"}
print("\nCPU, % of one core, min / median   program: stat   program: ns     wineserver: stat  wineserver: ns  program+server: ns  rest of prefix: ns")
for s in STATES + BASELINES:
    v = results[s]
    col = lambda vals: "%.4f / %.4f" % (min(vals), med(vals))
    print("  %-33s %-15s %-15s %-17s %-15s %-19s %s" % (NAMES[s], col([x["prog_stat"] for x in v]), col([x["prog_ns"] for x in v]),
          col([x["srv_stat"] for x in v]), col([x["srv_ns"] for x in v]),
          col([x["prog_ns"] + x["srv_ns"] for x in v]), col([x["rest_ns"] for x in v])))
print("\nper round, program+server (ns-based), %: " + "; ".join(
    "/".join("%.4f" % (results[s][r]["prog_ns"] + results[s][r]["srv_ns"]) for s in STATES + BASELINES) for r in range(rounds))
    + "  (" + "/".join(STATES + BASELINES) + ")")
def figure(x, key):
    if key == "tot":
        return x["prog_ns"] + x["srv_ns"]
    if key == "all":  # the whole prefix: the program, its wineserver and the rest
        return x["prog_ns"] + x["srv_ns"] + x["rest_ns"]
    return x[key]
def ratios(a, b, key):
    out = []
    for x, y in zip(results[a], results[b]):
        xa, yb = figure(x, key), figure(y, key)
        out.append(xa / yb if yb > 0 else float("inf"))
    return out
print("\nratio of each round (min | median)          program+server   program   wineserver   program, stat ticks")
for a, b in (("full", "empty"), ("closing", "full"), ("held", "full"), ("million", "full")):
    cells = []
    for key in ("tot", "prog_ns", "srv_ns", "prog_stat"):
        r = ratios(a, b, key)
        cells.append("%.2f | %.2f" % (min(r), med(r)))
    print("  %-7s / %-7s                          %-16s %-9s %-12s %s" % (a, b, *cells))
bare_cell = lambda key: "%.4f / %.4f %%" % (min(figure(x, key) for x in results[BARE]), med([figure(x, key) for x in results[BARE]]))
print("\nprogram / bare window, ratio of each round (min | median), goal <= %.1f on the median" % GOAL)
print("  %-24s %-13s %-13s %-16s %-13s %-12s %s" % ("", "program", "wineserver", "program+server", "whole prefix",
                                                  "goal <= %.1f" % GOAL, "(program+server, whole prefix)"))
for s in STATES:
    cells, goals = [], []
    for key in ("prog_ns", "srv_ns", "tot", "all"):
        r = ratios(s, BARE, key)
        cells.append("%.2f | %.2f" % (min(r), med(r)))
        if key in ("tot", "all"):
            goals.append("met" if med(r) <= GOAL else "NOT met")
    print("  %-24s %-13s %-13s %-16s %-13s %s" % (LABELS[s], *cells, ", ".join(goals)))
print("  %-24s program+server %s, whole prefix %s (min / median)" % ("baseline: bare window", bare_cell("tot"), bare_cell("all")))
print("\nthe writers' states / the bare window watching the same folder (the floor of the watch the program keeps),"
      " ratio of each round (min | median)")
print("  %-24s %-13s %-13s %-16s %s" % ("", "program", "wineserver", "program+server", "whole prefix"))
for s, w in WATCHING.items():
    cells = []
    for key in ("prog_ns", "srv_ns", "tot", "all"):
        r = ratios(s, w, key)
        cells.append("%.2f | %.2f" % (min(r), med(r)))
    print("  %-24s %-13s %-13s %-16s %s" % (LABELS[s], *cells))
for s, w in WATCHING.items():
    print("  %-24s %s / bare window: program+server %.2f | %.2f, whole prefix %.2f | %.2f" % (
        "baseline: " + NAMES[w][len("bare window "):], NAMES[w], min(ratios(w, BARE, "tot")), med(ratios(w, BARE, "tot")),
        min(ratios(w, BARE, "all")), med(ratios(w, BARE, "all"))))

print("\nwineserver requests a tick, over %.1f min (its log, -d1)   whole prefix   of them the program's process   ticks" % minutes)
for st in STATES + [BARE]:
    counts = requests_a_tick(logs[st], logged_from[st], logged_to[st])
    name = NAMES[st]
    if counts is None:
        print("  %-40s no tick of the window's timer in the log" % name)
    else:
        print("  %-40s %12.1f %33.1f %7d" % (name, *counts))

print("\ngetdents64 over %.1f min, a minute:   calls (program)  folder reads (= 0)  of them the shared folder  calls (wineserver)" % minutes)
for s in STATES:
    calls = ends = shared_ends = 0
    with open(traces[(s, "prog")][1]) as f:
        text = f.read()
        checked = text[counted[(s, "prog")]:]
        if "getdents64(" not in checked:
            print("  tracer check FAILED for %s: no getdents64 after the check mp3 appeared" % s)
        for line in text[:counted[(s, "prog")]].splitlines(True):
            if "getdents64(" not in line or "resumed>" in line:
                if "resumed>" in line and line.rstrip().endswith("= 0"):
                    ends += 1
                continue
            calls += 1
            if line.rstrip().endswith("= 0"):
                ends += 1
                if "/shared>" in line:
                    shared_ends += 1
    with open(traces[(s, "srv")][1]) as f:
        srv = sum(1 for line in f.read()[:counted[(s, "srv")]].splitlines() if "getdents64(" in line)
    print("  %-8s %28.1f %19.1f %26.1f %20.1f" % (s, calls / minutes, ends / minutes, shared_ends / minutes, srv / minutes))
EOF
