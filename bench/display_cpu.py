"""CPU use of the real viewer while its pictures show, crt against sharp in
the same run: Xvfb, no keys, SDL's dummy audio output, a 960x720 window; the
processor time of the process and its threads over the same stretch of the
slide cycle in each look, rounds alternating. Fails when the median ratio is
over the limit.

usage: display_cpu.py DIST_DIR [--size WxH] [--skip S] [--seconds S] [--rounds N] [--limit RATIO]
"""

import argparse
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "real"))
sys.path.insert(0, HERE)
from viewer_cpu import viewer_percent  # noqa: E402


def look_percent(dist, look, size, skip, seconds):
    return viewer_percent(dist, skip, seconds, ["--scaling", look, "--window", size])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dist")
    parser.add_argument("--size", default="960x720")
    parser.add_argument("--skip", type=float, default=16)
    parser.add_argument("--seconds", type=float, default=12)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--limit", type=float, default=1.2)
    a = parser.parse_args()
    ratios = []
    print(f"{'round':>5} {'sharp %':>8} {'crt %':>8} {'crt/sharp':>10}   ({a.size}, {a.seconds:g} s of pictures)")
    for n in range(a.rounds):
        sharp = look_percent(a.dist, "sharp", a.size, a.skip, a.seconds)
        crt = look_percent(a.dist, "crt", a.size, a.skip, a.seconds)
        ratios.append(crt / sharp if sharp > 0 else float("inf"))
        print(f"{n + 1:>5} {sharp:>8.2f} {crt:>8.2f} {ratios[-1]:>10.2f}")
    median = statistics.median(ratios)
    print(f"median crt/sharp {median:.2f} (goal <= {a.limit:g})")
    return 0 if median <= a.limit else 1


if __name__ == "__main__":
    sys.exit(main())
