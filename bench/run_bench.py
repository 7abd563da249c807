"""The desktop viewer's benchmarks, each against a reference measured in the
same run, as one table: min and median over RUNS runs (default 5) of each
figure and of its ratio to the reference.

usage: run_bench.py DIST_DIR BENCH_BIN_DIR [--runs N]
BENCH_BIN_DIR holds decode_bench, min_window and retrace_loop.com.

  CPU while pictures show     % of one core over 12 s of the slide cycle;
                              reference: DOSBox running retrace_loop.com
  CPU during the starfield    % of one core over 8 s of an info page; same reference
  peak memory                 maximum resident set over a whole show; same reference
  exec to first lit frame     ms from exec to a lit pixel on the screen;
                              reference: min_window (a minimal SDL window)
  picture decode              ms for the 15 slide pictures; reference: giflib DGifSlurp
  FLI decode                  ms for ANIM.DAT; reference: libavcodec's flic decoder
  simulated PC's speed        virtual seconds a second over a whole show; reference: real time
"""

import argparse
import ctypes
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "real"))
import xdesk  # noqa: E402
from desktop_test import wait_starfield  # noqa: E402
from xdesk import Desk  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def cpu_percent(pid, seconds):
    cpu0, wall0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(pid) - cpu0) / (time.monotonic() - wall0)


def screen_lit(desk):
    """Whether any pixel of the screen is not black (fast: no conversion)."""
    root = xdesk._x.XDefaultRootWindow(desk.xdisplay)
    image = xdesk._x.XGetImage(desk.xdisplay, root, 0, 0, xdesk.SCREEN_W, xdesk.SCREEN_H, 0x00FFFFFF, 2)
    try:
        im = image.contents
        data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
    finally:
        xdesk._x.XDestroyImage(image)
    return bool(data.strip(b"\0"))


def ms_to_first_lit(desk, started, timeout=10):
    deadline = started + timeout
    while time.monotonic() < deadline:
        if screen_lit(desk):
            return 1000.0 * (time.monotonic() - started)
    raise RuntimeError("nothing lit up on the screen")


class PeakMemory:
    """The peak resident set (VmHWM) of a process, read every 5 ms until it
    ends. (Not the rusage of the child: that counts the Python process it was
    forked from until the exec.)"""

    def __init__(self, pid):
        self.pid, self.peak_kb = pid, 0
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while True:
            try:
                with open(f"/proc/{self.pid}/status") as f:
                    m = re.search(r"^VmHWM:\s+(\d+) kB", f.read(), re.M)
            except OSError:
                return
            if m is None:  # a zombie: it has ended
                return
            self.peak_kb = max(self.peak_kb, int(m.group(1)))
            time.sleep(0.005)

    def megabytes(self):
        self.thread.join(5)
        return self.peak_kb / 1024.0


def viewer_run(dist):
    """One whole show: time to the first lit frame, CPU on the pictures and
    on the starfield, peak memory."""
    with Desk(dist) as desk:
        started = time.monotonic()
        desk.start()
        memory = PeakMemory(desk.viewer.pid)
        lit = ms_to_first_lit(desk, started)
        desk.wait_window()
        time.sleep(max(0.0, 20 - (time.monotonic() - started)))  # titles and animation over
        pictures = cpu_percent(desk.viewer.pid, 12)
        wait_starfield(desk)
        stars = cpu_percent(desk.viewer.pid, 8)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            desk.key("a")
            if desk.wait_exit(0.5) is not None:
                return lit, pictures, stars, memory.megabytes()
        raise RuntimeError("the show did not end by keys")


def dosbox_run(bin_dir):
    """DOSBox running the retrace loop: CPU once it runs, peak memory."""
    with Desk(bin_dir) as desk:  # only for its X display and folder
        home = os.path.join(desk.tmp, "home")
        os.makedirs(home)
        env = dict(desk.env, HOME=home)
        process = subprocess.Popen(["dosbox", "-c", f"mount c {desk.run_dir}", "-c", "c:", "-c", "retrace_loop.com"],
                                   env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        memory = PeakMemory(process.pid)
        time.sleep(4)
        cpu = cpu_percent(process.pid, 12)
        process.send_signal(signal.SIGTERM)
        process.wait()
        return cpu, memory.megabytes()


def min_window_run(bin_dir):
    with Desk(bin_dir) as desk:
        started = time.monotonic()
        process = subprocess.Popen([os.path.join(bin_dir, "min_window")], env=desk.env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        lit = ms_to_first_lit(desk, started)
        process.send_signal(signal.SIGTERM)
        process.wait()
        return lit


def decode_run(dist, bin_dir):
    out = subprocess.run([os.path.join(bin_dir, "decode_bench")], cwd=dist, capture_output=True,
                         text=True, check=True).stdout
    values = {m.group(1): (float(m.group(2)) * 1000, float(m.group(3)) * 1000)
              for m in re.finditer(r"^(\w+) (\S+) (\S+)$", out, re.M)}
    return values["pictures"], values["fli"]


SIM_KEYS = "30000 Esc\n33000 Space\n35000 Space\n37000 Space\n39000 Space\n41000 Space\n"


def sim_run(dist):
    folder = tempfile.mkdtemp(prefix="teasreel-bench-")
    try:
        keys = os.path.join(folder, "keys")
        log = os.path.join(folder, "log")
        with open(keys, "w") as f:
            f.write(SIM_KEYS)
        start = time.monotonic()
        subprocess.run([os.path.join(dist, "teasreel-sim"), "--keys", keys, "--log", log], cwd=dist,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        wall = time.monotonic() - start
        with open(log) as f:
            times = re.findall(r"^\s*([\d.]+) s", f.read(), re.M)
        return float(times[-1]) / wall
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def summary(values):
    return min(values), statistics.median(values)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dist")
    parser.add_argument("bin_dir")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    dist, bin_dir = os.path.abspath(args.dist), os.path.abspath(args.bin_dir)

    rows = {name: [] for name in ("pictures", "stars", "memory", "lit", "picture decode", "fli decode", "sim")}
    for run in range(args.runs):
        print(f"run {run + 1} of {args.runs} ...", file=sys.stderr, flush=True)
        lit, pictures, stars, memory = viewer_run(dist)
        dosbox_cpu, dosbox_memory = dosbox_run(bin_dir)
        minimal = min_window_run(bin_dir)
        (ours_pic, ref_pic), (ours_fli, ref_fli) = decode_run(dist, bin_dir)
        rows["pictures"].append((pictures, dosbox_cpu))
        rows["stars"].append((stars, dosbox_cpu))
        rows["memory"].append((memory, dosbox_memory))
        rows["lit"].append((lit, minimal))
        rows["picture decode"].append((ours_pic, ref_pic))
        rows["fli decode"].append((ours_fli, ref_fli))
        rows["sim"].append((sim_run(dist), 1.0))

    # (figure, unit, reference, goal as text, goal test on (ours, ratio) medians)
    table = [
        ("CPU while pictures show", "pictures", "% core", "DOSBox retrace loop", "<= 1%", lambda o, r: o <= 1.0),
        ("CPU during the starfield", "stars", "% core", "DOSBox retrace loop", "-", None),
        ("peak memory, whole show", "memory", "MB", "DOSBox retrace loop", "<= 20 MB", lambda o, r: o <= 20),
        ("exec to first lit frame", "lit", "ms", "minimal SDL window", "<= 2.5x", lambda o, r: r <= 2.5),
        ("picture decode, 15 pictures", "picture decode", "ms", "giflib DGifSlurp", "-", None),
        ("FLI decode, ANIM.DAT", "fli decode", "ms", "libavcodec flic", "-", None),
        ("simulated PC's speed", "sim", "virtual s/s", "real time", "-", None),
    ]
    print(f"\n{args.runs} runs; each cell: min / median\n")
    header = f"{'figure':30} {'unit':>11} {'ours':>17} {'reference':>17} {'ratio':>15}  {'reference is':22} goal"
    print(header)
    print("-" * len(header))
    for title, key, unit, reference, goal, test in table:
        ours = [o for o, _ in rows[key]]
        refs = [r for _, r in rows[key]]
        ratios = [o / r if r else float("inf") for o, r in rows[key]]
        (o_min, o_med), (r_min, r_med), (q_min, q_med) = summary(ours), summary(refs), summary(ratios)
        verdict = "" if test is None else ("  met" if test(o_med, q_med) else "  NOT MET")
        print(f"{title:30} {unit:>11} {o_min:8.2f}/{o_med:8.2f} {r_min:8.2f}/{r_med:8.2f} "
              f"{q_min:7.3f}/{q_med:7.3f}  {reference:22} {goal}{verdict}")


if __name__ == "__main__":
    main()
