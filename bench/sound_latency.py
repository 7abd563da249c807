"""Effect to device on a sound server: the delay from kit_play_sample to the
sound leaving a private PulseAudio's null sink (effect_to_device, ten effects
at different phases of the timer), against its floor measured the same way in
the same round: a bare SDL program with the same device buffer playing a click
from its next callback when told (click_floor). RUNS rounds; the goal, at the
median: mean <= 40 ms and a ratio to the floor of at most 1.3.

usage: sound_latency.py EFFECT_TO_DEVICE CLICK_FLOOR [--runs N]
"""

import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "real"))
from sound_server import PlayFailed, SoundServer, effect_delays  # noqa: E402

GOAL_MEAN_MS, GOAL_RATIO = 40.0, 1.3


def delays(server, program):
    """The delay of each play to the device, in ms."""
    try:
        return effect_delays(server, program)[0]
    except PlayFailed as e:
        raise SystemExit(str(e))


def main():
    effect, floor = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runs = int(sys.argv[sys.argv.index("--runs") + 1]) if "--runs" in sys.argv else 5
    folder = tempfile.mkdtemp(prefix="teasreel-latency-")
    server = SoundServer(folder)
    rows = []
    try:
        for _ in range(runs):
            kit, bare = delays(server, effect), delays(server, floor)
            rows.append((statistics.mean(kit), max(kit), statistics.mean(bare), max(bare)))
    finally:
        server.stop()
        shutil.rmtree(folder, ignore_errors=True)
    mean = statistics.median(r[0] for r in rows)
    floor_mean = statistics.median(r[2] for r in rows)
    ratio = statistics.median(r[0] / r[2] for r in rows)
    print(f"{'effect to device (ms)':24} {'min':>7} {'median':>7}   floor {'min':>7} {'median':>7}   ratio")
    print(f"{'  mean':24} {min(r[0] for r in rows):7.1f} {mean:7.1f}         {min(r[2] for r in rows):7.1f} "
          f"{floor_mean:7.1f}   {ratio:5.2f}")
    print(f"{'  worst':24} {min(r[1] for r in rows):7.1f} {statistics.median(r[1] for r in rows):7.1f}         "
          f"{min(r[3] for r in rows):7.1f} {statistics.median(r[3] for r in rows):7.1f}")
    holds = mean <= GOAL_MEAN_MS and ratio <= GOAL_RATIO
    print(f"goal: mean <= {GOAL_MEAN_MS:.0f} ms and ratio <= {GOAL_RATIO}: {'holds' if holds else 'DOES NOT HOLD'}")
    return 0 if holds else 1


if __name__ == "__main__":
    sys.exit(main())
