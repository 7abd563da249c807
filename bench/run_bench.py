"""The desktop viewer's benchmarks as one table: each figure against a floor
(or reference) measured in the same round, min and median over RUNS rounds
(default 5) of the figure, the floor and their ratio, and whether the goal
holds at the median. Exits with status 1 when a goal does not hold.

usage: run_bench.py DIST_DIR BENCH_BIN_DIR [--runs N] [--only viewer]
  --only viewer: the viewer's own rows and their floors, nothing else
BENCH_BIN_DIR holds decode_bench, min_window, floor_window, stream_floor and retrace_loop.com.

The viewer runs under Xvfb in a 960x720 window with SDL's dummy audio output
(and once more on a private PulseAudio with a null sink). Its CPU use is the
processor time of all its threads (/proc/PID/task/*/schedstat, in ns) over
wall time, in % of one core:

  picture wait        while a slide stays on the screen: the stretches of the
                      slide cycle where the X server draws nothing
  slide cycle         12 s of the slide cycle, fades and loads included
  info page           8 s of the starfield, the viewer and the X server
  sound server        the slide cycle on PulseAudio: viewer and server
                      together, against the viewer on the dummy output; and
                      what the server adds (that less the dummy output's
                      figure) against what a bare stream of the same split
                      and format costs with the server (stream_floor.c)

The floors, each a plain SDL program in the same window (floor_window.c):
one thread waking 100 times a second; 70 Hz small rectangles (80 stars moved
as the starfield moves them); 70 Hz full presents. min_window.c (one white
frame, no GL) is the floor of the start; DOSBox running a mode 13h retrace
loop is shown beside them.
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
from sound_server import SoundServer  # noqa: E402
from xdesk import Desk  # noqa: E402

MIB = 1024 * 1024


# --- processor time -------------------------------------------------------------
def task_times(pid):
    """{thread id: (name, ns on a CPU, context switches)} of a process."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        base = f"/proc/{pid}/task/{tid}/"
        try:
            with open(base + "schedstat") as f:
                ns = int(f.read().split()[0])
            with open(base + "status") as f:
                switches = sum(int(line.split()[1]) for line in f if "ctxt_switches" in line)
            with open(base + "comm") as f:
                name = f.read().strip()
        except (OSError, ValueError, IndexError):
            continue
        out[tid] = (name, ns, switches)
    return out


def process_ns(pid):
    return sum(ns for _, ns, _ in task_times(pid).values())


class Window:
    """Processor time of processes over a stretch of wall time."""

    def __init__(self, *pids):
        self.pids = pids
        self.before = [task_times(pid) for pid in pids]
        self.started = time.monotonic()

    def end(self):
        """% of one core of each process, and the wake-ups (context switches)
        a second of each thread of the first, by thread name."""
        after = [task_times(pid) for pid in self.pids]
        wall = time.monotonic() - self.started
        percents = []
        for before, now in zip(self.before, after):
            used = sum(ns - before.get(tid, (None, 0, 0))[1] for tid, (_, ns, _) in now.items())
            percents.append(100.0 * used / 1e9 / wall)
        wakes = {}
        for tid, (name, _, switches) in after[0].items():
            name = "main" if tid == str(self.pids[0]) else name
            wakes[name] = wakes.get(name, 0) + (switches - self.before[0].get(tid, (None, 0, 0))[2]) / wall
        return percents, wakes


def cpu_over(seconds, *pids):
    window = Window(*pids)
    time.sleep(seconds)
    return window.end()


def sampled_cpu(viewer, server, seconds, every=0.02):
    """The viewer's and the X server's processor time, sampled every 20 ms:
    [(time, viewer ns, server ns)]."""
    samples = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        samples.append((time.monotonic(), process_ns(viewer), process_ns(server)))
        time.sleep(every)
    return samples


def picture_wait_cpu(samples, margin=0.1, shortest=1.0):
    """% of one core of the viewer while the X server draws nothing for at
    least `shortest` seconds (a slide shown, waiting), leaving out `margin`
    seconds at both ends of each stretch."""
    quiet = [b[2] == a[2] for a, b in zip(samples, samples[1:])]
    used = wall = 0.0
    i = 0
    while i < len(quiet):
        if not quiet[i]:
            i += 1
            continue
        j = i
        while j < len(quiet) and quiet[j]:
            j += 1
        start, end = samples[i][0] + margin, samples[j][0] - margin
        if end - start >= shortest:
            first = min(k for k in range(i, j + 1) if samples[k][0] >= start)
            last = max(k for k in range(i, j + 1) if samples[k][0] <= end)
            used += (samples[last][1] - samples[first][1]) / 1e9
            wall += samples[last][0] - samples[first][0]
        i = j
    if wall < 2.0:
        raise RuntimeError("no picture wait seen in the slide cycle")
    return 100.0 * used / wall


# --- the viewer -------------------------------------------------------------------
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

    def mebibytes(self):
        self.thread.join(5)
        return self.peak_kb * 1024 / MIB


def end_by_keys(desk):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        desk.key("a")
        if desk.wait_exit(0.5) is not None:
            return
    raise RuntimeError("the show did not end by keys")


def viewer_run(dist):
    """One whole show on the dummy output: the start, the slide cycle with
    its picture waits, the starfield, peak memory."""
    with Desk(dist) as desk:
        desk.env["SDL_AUDIODRIVER"] = "dummy"
        started = time.monotonic()
        desk.start()
        memory = PeakMemory(desk.viewer.pid)
        lit = ms_to_first_lit(desk, started)
        desk.wait_window()
        time.sleep(max(0.0, 20 - (time.monotonic() - started)))  # titles and animation over
        samples = sampled_cpu(desk.viewer.pid, desk.xvfb.pid, 12)
        cycle = 100.0 * (samples[-1][1] - samples[0][1]) / 1e9 / (samples[-1][0] - samples[0][0])
        wait = picture_wait_cpu(samples)
        window = Window(desk.viewer.pid)
        time.sleep(4)
        _, wakes = window.end()
        wait_starfield(desk)
        (stars, stars_x), _ = cpu_over(8, desk.viewer.pid, desk.xvfb.pid)
        end_by_keys(desk)
        return dict(lit=lit, wait=wait, cycle=cycle, stars=stars, stars_x=stars_x,
                    memory=memory.mebibytes(), wakes=wakes)


def sound_server_run(dist, bin_dir):
    """The slide cycle on PulseAudio: % of a core of the viewer and of the
    server; then the same for stream_floor (a bare stream split as the kit's)
    on the same server."""
    folder = tempfile.mkdtemp(prefix="teasreel-bench-pulse-")
    server = SoundServer(folder, sink="bench", log_level="error")
    try:
        with Desk(dist) as desk:
            desk.env.update(server.client_env)
            desk.env.pop("SDL_DISKAUDIOFILE", None)
            desk.start()
            desk.wait_window()
            time.sleep(max(0.0, 20 - (time.monotonic() - desk.started)))
            (viewer, in_server), _ = cpu_over(12, desk.viewer.pid, server.process.pid)
            desk.send_signal(signal.SIGTERM)
            desk.wait_exit(10)
        bare = subprocess.Popen([os.path.join(bin_dir, "stream_floor")], env=dict(os.environ, **server.client_env),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(3)  # a null sink that was idle takes up to 2 s to run at the stream's pace
            (stream, stream_server), _ = cpu_over(12, bare.pid, server.process.pid)
        finally:
            bare.send_signal(signal.SIGTERM)
            bare.wait()
        return viewer, in_server, stream + stream_server
    finally:
        server.stop()
        shutil.rmtree(folder, ignore_errors=True)


# --- floors and references --------------------------------------------------------
def floor_run(bin_dir, mode, seconds=8):
    """floor_window MODE: % of a core of it and of the X server."""
    with Desk(bin_dir) as desk:
        process = subprocess.Popen([os.path.join(bin_dir, "floor_window"), mode], env=desk.env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            time.sleep(2)
            (cpu, x), _ = cpu_over(seconds, process.pid, desk.xvfb.pid)
        finally:
            process.send_signal(signal.SIGTERM)
            process.wait()
        if process.returncode != 0:
            raise RuntimeError(f"floor_window {mode} failed")
        return cpu, x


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
        (cpu,), _ = cpu_over(12, process.pid)
        process.send_signal(signal.SIGTERM)
        process.wait()
        return cpu, memory.mebibytes()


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


def two_cores():
    """Two of the cores this process may run on (not assumed to be 0 and 1)."""
    cores = sorted(os.sched_getaffinity(0))
    return cores[:2]


def record_run(dist):
    """teasreel-record's whole default show to .mkv on two cores, as a
    multiple of real time."""
    folder = tempfile.mkdtemp(prefix="teasreel-bench-record-")
    try:
        for name in os.listdir(dist):
            if not name.endswith("-sim") and name != "teasreel-record":
                os.symlink(os.path.join(dist, name), os.path.join(folder, name))
        cores = two_cores()
        start = time.monotonic()
        result = subprocess.run(["taskset", "-c", ",".join(map(str, cores)),
                                 os.path.join(dist, "teasreel-record"), "show.mkv"],
                                cwd=folder, capture_output=True, text=True)
        wall = time.monotonic() - start
        m = re.search(r"wrote \S+: ([0-9.]+) s of show", result.stderr)
        if result.returncode != 0 or not m:
            raise RuntimeError("teasreel-record failed: " + result.stderr.strip())
        return float(m.group(1)) / wall
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# --- the table --------------------------------------------------------------------
def summary(values):
    return min(values), statistics.median(values)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dist")
    parser.add_argument("bin_dir")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", choices=["viewer"])
    args = parser.parse_args()
    only_viewer = args.only == "viewer"
    dist, bin_dir = os.path.abspath(args.dist), os.path.abspath(args.bin_dir)
    if len(two_cores()) < 2 or shutil.which("taskset") is None:
        sys.exit("run_bench.py: the recording row needs two cores and taskset")

    rows = {}

    def add(key, ours, floor):
        rows.setdefault(key, []).append((ours, floor))

    wakes = []
    for run in range(args.runs):
        print(f"round {run + 1} of {args.runs} ...", file=sys.stderr, flush=True)
        viewer = viewer_run(dist)
        wakes.append(viewer["wakes"])
        wake, _ = floor_run(bin_dir, "wake")
        stars, stars_x = floor_run(bin_dir, "stars")
        add("wait", viewer["wait"], wake)
        add("cycle", viewer["cycle"], wake)
        add("stars", viewer["stars"] + viewer["stars_x"], stars + stars_x)
        add("stars viewer", viewer["stars"], stars)
        add("stars x", viewer["stars_x"], stars_x)
        if only_viewer:
            continue
        pulse_viewer, pulse_server, bare_stream = sound_server_run(dist, bin_dir)
        frames, frames_x = floor_run(bin_dir, "frames")
        dosbox_cpu, dosbox_memory = dosbox_run(bin_dir)
        minimal = min_window_run(bin_dir)
        (ours_pic, ref_pic), (ours_fli, ref_fli) = decode_run(dist, bin_dir)
        add("pulse", pulse_viewer + pulse_server, viewer["cycle"])
        add("pulse share", pulse_viewer + pulse_server - viewer["cycle"], bare_stream)
        add("lit", viewer["lit"], minimal)
        add("memory", viewer["memory"], dosbox_memory)
        add("picture decode", ours_pic, ref_pic)
        add("fli decode", ours_fli, ref_fli)
        add("mkv", record_run(dist), 1.0)
        add("sim", sim_run(dist), 1.0)
        add("floor wake", wake, dosbox_cpu)
        add("floor stars", stars + stars_x, dosbox_cpu)
        add("floor frames", frames + frames_x, dosbox_cpu)

    # (figure, key, unit, floor, goal as text, goal test on the medians (ours, ratio))
    table = [
        ("CPU in a picture wait", "wait", "% core", "SDL thread at 100 Hz", "<= 1.2x", lambda o, r: r <= 1.2),
        ("CPU over the slide cycle", "cycle", "% core", "SDL thread at 100 Hz", "<= 1.5x", lambda o, r: r <= 1.5),
        ("CPU on an info page, +X", "stars", "% core", "70 Hz small rects, +X", "<= 1.3x", lambda o, r: r <= 1.3),
        ("  the viewer alone", "stars viewer", "% core", "70 Hz small rects", "-", None),
        ("  the X server alone", "stars x", "% core", "70 Hz small rects", "-", None),
        ("slide cycle on PulseAudio", "pulse", "% core", "dummy output", "<= 1.5x", lambda o, r: r <= 1.5),
        ("  PulseAudio's share of it", "pulse share", "% core", "bare stream + server", "-", None),
        ("exec to first lit frame", "lit", "ms", "min_window, no GL", "<= 2.0x", lambda o, r: r <= 2.0),
        ("peak memory, whole show", "memory", "MiB", "DOSBox retrace loop", "<= 20 MiB", lambda o, r: o <= 20),
        ("picture decode, 15 pictures", "picture decode", "ms", "giflib DGifSlurp", "-", None),
        ("FLI decode, ANIM.DAT", "fli decode", "ms", "libavcodec flic", "<= 1.0x", lambda o, r: r <= 1.0),
        (".mkv recording, 2 cores", "mkv", "x real time", "real time", ">= 30x", lambda o, r: o >= 30),
        ("simulated PC's speed", "sim", "virtual s/s", "real time", "-", None),
        ("floor: 100 Hz wake-ups", "floor wake", "% core", "DOSBox retrace loop", "-", None),
        ("floor: 70 Hz small rects, +X", "floor stars", "% core", "DOSBox retrace loop", "-", None),
        ("floor: 70 Hz full presents, +X", "floor frames", "% core", "DOSBox retrace loop", "-", None),
    ]
    print(f"\n{args.runs} rounds; each cell: min / median\n")
    header = (f"{'figure':31} {'unit':>11} {'ours':>17} {'floor':>17} {'ratio':>15}  {'floor is':22} goal")
    print(header)
    print("-" * len(header))
    failed = False
    for title, key, unit, floor, goal, test in table:
        if key not in rows:
            continue
        ours = [o for o, _ in rows[key]]
        floors = [f for _, f in rows[key]]
        ratios = [o / f if f else float("inf") for o, f in rows[key]]
        (o_min, o_med), (f_min, f_med), (q_min, q_med) = summary(ours), summary(floors), summary(ratios)
        verdict = ""
        if test is not None:
            met = test(o_med, q_med)
            failed |= not met
            verdict = "  met" if met else "  NOT MET"
        print(f"{title:31} {unit:>11} {o_min:8.2f}/{o_med:8.2f} {f_min:8.2f}/{f_med:8.2f} "
              f"{q_min:7.3f}/{q_med:7.3f}  {floor:22} {goal}{verdict}")
    names = sorted({name for w in wakes for name in w})
    print("\nthe viewer's wake-ups a second over 4 s of the slide cycle, by thread (median): " +
          ", ".join(f"{name} {statistics.median(w.get(name, 0) for w in wakes):.0f}" for name in names))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
