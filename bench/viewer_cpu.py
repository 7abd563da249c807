"""CPU use of the real viewer while it shows its pictures, against its floor
measured in the same run: Xvfb, no keys, SDL's dummy audio output; the
processor time of the process and all its threads over a window of wall
time, and the same for floor_window wake (a plain SDL window whose one
thread wakes 100 times a second, as often as the kit's timer ticks). Fails
when the median ratio of the viewer to the floor is over the limit (the
README's figure for the slide cycle).

usage: viewer_cpu.py DIST_DIR FLOOR_WINDOW [--skip SECONDS] [--seconds SECONDS]
                     [--rounds N] [--limit RATIO]
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "real"))
sys.path.insert(0, HERE)
from run_bench import cpu_over  # noqa: E402
from xdesk import Desk  # noqa: E402


def viewer_percent(dist, skip, seconds, options=()):
    """The viewer's CPU (percent of a core) over seconds of its slide cycle, after skip."""
    with Desk(dist) as desk:
        desk.env["SDL_AUDIODRIVER"] = "dummy"
        desk.start(options)
        desk.wait_window()
        time.sleep(skip)
        (percent,), _ = cpu_over(seconds, desk.viewer.pid)
        desk.send_signal(signal.SIGTERM)
        desk.wait_exit(5)
    return percent


def floor_percent(floor_window, seconds):
    with Desk(os.path.dirname(floor_window)) as desk:
        process = subprocess.Popen([floor_window, "wake"], env=desk.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(2)
            (percent,), _ = cpu_over(seconds, process.pid)
        finally:
            process.send_signal(signal.SIGTERM)
            process.wait()
    return percent


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dist")
    parser.add_argument("floor_window")
    parser.add_argument("--skip", type=float, default=20.0,
                        help="seconds after the window shows before measuring (titles, animation)")
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--limit", type=float, default=2.6, help="ratio to the floor (the README: 1.9-2.6x)")
    args = parser.parse_args()
    floor_window = os.path.abspath(args.floor_window)

    ratios = []
    for n in range(args.rounds):
        viewer = viewer_percent(args.dist, args.skip, args.seconds)
        floor = floor_percent(floor_window, min(args.seconds, 10.0))
        ratios.append(viewer / floor if floor > 0 else float("inf"))
        print(f"round {n + 1}: teasreel {viewer:.2f}% of one core over {args.seconds:.0f} s of pictures; "
              f"floor (one SDL thread at 100 Hz) {floor:.2f}%: {ratios[-1]:.2f}x")
    ratio = statistics.median(ratios)
    print(f"teasreel against its floor: {ratio:.2f}x at the median (limit {args.limit}x)")
    return 0 if ratio <= args.limit else 1


if __name__ == "__main__":
    sys.exit(main())
