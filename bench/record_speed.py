#!/usr/bin/python3
"""Recording speed of teasreel-record as a multiple of real time, with
taskset on the first cores this process may run on: the default whole show
to .mkv on two (goal: at least 30x) and to .mp4 at 1600x1200 on four (goal:
at least 10x).

usage: record_speed.py RECORD DIST
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

GOALS = {"show.mkv": (30.0, 2), "show.mp4": (10.0, 4)}


def main():
    record, dist = os.path.abspath(sys.argv[1]), sys.argv[2]
    folder = tempfile.mkdtemp(prefix="record_speed_")
    failed = False
    try:
        for name in os.listdir(dist):
            if not name.endswith("-sim") and name != "teasreel-record":
                os.symlink(os.path.join(dist, name), os.path.join(folder, name))
        for name, (goal, count) in GOALS.items():
            cores = sorted(os.sched_getaffinity(0))[:count]
            pin = ["taskset", "-c", ",".join(map(str, cores))] if shutil.which("taskset") and len(cores) == count else []
            start = time.monotonic()
            result = subprocess.run(pin + [record, name], cwd=folder, capture_output=True, text=True)
            real = time.monotonic() - start
            m = re.search(r"wrote \S+: ([0-9.]+) s of show", result.stderr)
            if result.returncode != 0 or not m:
                print("%s: failed: %s" % (name, result.stderr.strip()))
                failed = True
                continue
            show = float(m.group(1))
            speed = show / real
            ok = speed >= goal
            failed |= not ok
            size = os.path.getsize(os.path.join(folder, name)) / 1e6
            print("%-9s %.1f s of show in %.2f s on %s: %.1fx real time (goal %gx), %.1f MB  %s"
                  % (name, show, real, "cores %s" % pin[2] if pin else "all cores", speed, goal, size, "ok" if ok else "FAILED"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
