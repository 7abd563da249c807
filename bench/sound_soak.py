"""The desktop's sound on a loaded machine, RUNS times (default 5): each run
is tests/real/sound_server_test.py with stress-ng running twice as many CPU
hogs as there are cores, the viewer for SECONDS (default 120) on a private
PulseAudio: it must never run dry, nor the server see an underrun. Prints
each run's result and how many passed; status 1 unless all did.

usage: sound_soak.py DIST_DIR EFFECT_TO_DEVICE [--runs N] [--seconds S]
"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    dist, effect = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[sys.argv.index("--runs") + 1]) if "--runs" in sys.argv else 5
    seconds = sys.argv[sys.argv.index("--seconds") + 1] if "--seconds" in sys.argv else "120"
    passed = 0
    for n in range(1, runs + 1):
        done = subprocess.run([sys.executable, os.path.join(HERE, "..", "tests", "real", "sound_server_test.py"),
                               dist, effect, seconds, "--load=2"], capture_output=True, text=True)
        lines = [l for l in done.stdout.splitlines() if l.startswith(("effect to device", "viewer for"))]
        ok = done.returncode == 0
        passed += ok
        print(f"run {n}: {'passed' if ok else 'FAILED'}; " + "; ".join(lines))
        if not ok:
            print(done.stdout[-2000:] + done.stderr[-2000:])
    print(f"loaded soak (2 hogs per core, {seconds} s each): {passed} of {runs} passed")
    return 0 if passed == runs else 1


if __name__ == "__main__":
    sys.exit(main())
