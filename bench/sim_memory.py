#!/usr/bin/python3
"""Peak resident memory of teasreel-sim over long runs of the slide cycle.

Runs the show with no keys (the thirteen pictures cycle until the time
limit) for 1 and 24 virtual hours, with --audio and --log written to
/dev/null, once with the default SOUND.CFG and once with a Sound Blaster 16
at 44100 Hz (the largest recording). Memory must not grow with virtual time:
the goal is under 30 MiB for 24 hours.

usage: sim_memory.py SIM DIST
"""
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time

GOAL_MIB = 30
CARD_SB_16 = 4


def run(sim, folder, hours):
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        os.chdir(folder)
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        os.execv(sim, [sim, "--max-seconds", str(hours * 3600), "--audio", os.devnull, "--log", os.devnull])
    _, status, usage = os.wait4(pid, 0)
    return os.waitstatus_to_exitcode(status), usage.ru_maxrss / 1024  # kB to MiB, time.monotonic() - start


def main():
    sim, dist = os.path.abspath(sys.argv[1]), sys.argv[2]
    failed = False
    for label, config in [("default SOUND.CFG", None),
                          ("Sound Blaster 16, 44100 Hz", struct.pack("<BBHBBH", CARD_SB_16, 0, 0x220, 5, 1, 44100))]:
        folder = tempfile.mkdtemp(prefix="sim_memory_")
        try:
            for name in os.listdir(dist):
                if not name.endswith("-sim") and name != "SOUND.CFG":
                    os.symlink(os.path.join(dist, name), os.path.join(folder, name))
            if config is None:
                shutil.copy(os.path.join(dist, "SOUND.CFG"), folder)
            else:
                with open(os.path.join(folder, "SOUND.CFG"), "wb") as f:
                    f.write(config)
            for hours in (1, 24):
                status, peak_mib, seconds = run(sim, folder, hours)
                ok = status == 124 and peak_mib < GOAL_MIB
                failed |= not ok
                print("%-28s %2d virtual hours: peak %5.1f MiB resident, %6.1f s real, status %d  %s"
                      % (label, hours, peak_mib, seconds, status, "ok" if ok else "FAILED"))
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
