"""CPU use of the real viewer while its pictures show, crt against sharp in
the same run: Xvfb, no keys, SDL's dummy audio output, a 960x720 window; the
processor time of the process and its threads over the same stretch of the
slide cycle in each look, rounds alternating. Two figures a look: the whole
slide cycle (each picture fades in and out: 19 new DACs a picture, each a
whole frame to draw) and its picture waits (the stretches where the X server
draws nothing: a picture shown, nothing changing). Fails when either median
ratio is over the limit.

usage: display_cpu.py DIST_DIR [--size WxH] [--skip S] [--seconds S] [--rounds N] [--limit RATIO]
"""

import argparse
import os
import signal
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "real"))
sys.path.insert(0, HERE)
from run_bench import picture_wait_cpu, sampled_cpu  # noqa: E402
from xdesk import Desk  # noqa: E402


def look_percent(dist, look, size, skip, seconds):
    """(slide cycle %, picture wait %) of one core for the viewer in a look."""
    with Desk(dist) as desk:
        desk.env["SDL_AUDIODRIVER"] = "dummy"
        desk.start(["--scaling", look, "--window", size])
        desk.wait_window()
        time.sleep(skip)
        samples = sampled_cpu(desk.viewer.pid, desk.xvfb.pid, seconds)
        desk.send_signal(signal.SIGTERM)
        desk.wait_exit(5)
    cycle = 100.0 * (samples[-1][1] - samples[0][1]) / 1e9 / (samples[-1][0] - samples[0][0])
    return cycle, picture_wait_cpu(samples)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dist")
    parser.add_argument("--size", default="960x720")
    parser.add_argument("--skip", type=float, default=16)
    parser.add_argument("--seconds", type=float, default=12)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--limit", type=float, default=1.2)
    a = parser.parse_args()
    cycles, waits = [], []
    print(f"{'':>5} {'slide cycle, % of a core':^26}   {'picture waits':^26}   ({a.size}, {a.seconds:g} s)")
    print(f"{'round':>5} {'sharp':>8} {'crt':>8} {'ratio':>8}   {'sharp':>8} {'crt':>8} {'ratio':>8}")
    for n in range(a.rounds):
        sharp = look_percent(a.dist, "sharp", a.size, a.skip, a.seconds)
        crt = look_percent(a.dist, "crt", a.size, a.skip, a.seconds)
        cycles.append(crt[0] / sharp[0] if sharp[0] > 0 else float("inf"))
        waits.append(crt[1] / sharp[1] if sharp[1] > 0 else float("inf"))
        print(f"{n + 1:>5} {sharp[0]:>8.2f} {crt[0]:>8.2f} {cycles[-1]:>8.2f}   "
              f"{sharp[1]:>8.2f} {crt[1]:>8.2f} {waits[-1]:>8.2f}")
    cycle, wait = statistics.median(cycles), statistics.median(waits)
    verdict = {True: "met", False: "NOT met"}
    print(f"median crt/sharp: slide cycle {cycle:.2f} ({verdict[cycle <= a.limit]}), "
          f"picture waits {wait:.2f} ({verdict[wait <= a.limit]}); goal <= {a.limit:g}")
    return 0 if cycle <= a.limit and wait <= a.limit else 1


if __name__ == "__main__":
    sys.exit(main())
