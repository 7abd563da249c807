"""CPU use of the real viewer while it shows its pictures: Xvfb, no keys, the
processor time of the process and all its threads (/proc/PID/stat) over a
window of wall time. Fails when it is over the limit.

usage: viewer_cpu.py DIST_DIR [--skip SECONDS] [--seconds SECONDS] [--limit PERCENT]
"""

import argparse
import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "real"))
from xdesk import Desk  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime + stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dist")
    parser.add_argument("--skip", type=float, default=20.0,
                        help="seconds after the window shows before measuring (titles, animation)")
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--limit", type=float, default=3.0, help="percent of one core")
    args = parser.parse_args()

    with Desk(args.dist) as desk:
        desk.start()
        desk.wait_window()
        time.sleep(args.skip)
        pid = desk.viewer.pid
        cpu0, wall0 = cpu_seconds(pid), time.monotonic()
        time.sleep(args.seconds)
        cpu1, wall1 = cpu_seconds(pid), time.monotonic()
        desk.send_signal(signal.SIGTERM)
        desk.wait_exit(5)
    percent = 100.0 * (cpu1 - cpu0) / (wall1 - wall0)
    print(f"teasreel CPU use: {percent:.2f}% of one core over {wall1 - wall0:.1f} s "
          f"(after {args.skip:.0f} s of titles; limit {args.limit}%)")
    return 0 if percent <= args.limit else 1


if __name__ == "__main__":
    sys.exit(main())
