#!/usr/bin/python3
"""The real viewer's sound: under Xvfb with SDL's disk audio driver, driven
with keys as a user would, the audio written is not silent, has no gaps once
the music plays, and the output never ran dry.

usage: test_real_sound.py DIST_DIR [SECONDS]
  SECONDS: how long the slides run before Esc (default 30; 600 for a long run)
Prints the underrun count and the longest silence after the music started.
"""
import array
import math
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "real"))
import xdesk  # noqa: E402

RATE = 44100


def main():
    dist = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30
    failures = []
    with xdesk.Desk(dist) as desk:
        with open(os.path.join(desk.run_dir, "SOUND.CFG"), "wb") as f:
            f.write(bytes([4, 0, 0x20, 0x02, 7, 1, 0x44, 0xAC]))  # Sound Blaster 16, 44100 Hz
        desk.env["TEASREEL_AUDIO_STATS"] = "1"
        desk.start()
        desk.wait_window()
        time.sleep(seconds)
        # Esc for the slides, then a key for each info page as it comes up.
        for _ in range(40):
            if desk.viewer.poll() is not None:
                break
            desk.key("Escape")
            time.sleep(0.4)
        status = desk.wait_exit(30)
        if status != 0:
            failures.append(f"status {status}; stderr {desk.stderr()!r}")
        m = re.search(r"ran dry (\d+) times", desk.stderr())
        underruns = int(m.group(1)) if m else None
        if underruns != 0:
            failures.append(f"underruns: {underruns}")
        data = open(os.path.join(desk.tmp, "audio.raw"), "rb").read()
    a = array.array("h", data[: len(data) // 4 * 4])
    left, right = a[0::2], a[1::2]
    frames = len(left)
    duration = frames / RATE

    def rms(x):
        return math.sqrt(sum(v * v for v in x) / len(x)) if len(x) else 0.0

    # The music starts where the sides first differ clearly (its voices are
    # hard left and right; the effects are centred).
    music = None
    for i in range(0, frames - 11025, 11025):
        l, r = left[i:i + 11025], right[i:i + 11025]
        if rms([x - y for x, y in zip(l, r)]) > 0.2 * max(rms(l), rms(r), 1):
            music = i
            break
    if music is None:
        failures.append("no music found")
    longest = 0
    if music is not None:
        run = 0
        end = frames - int(3.0 * RATE)  # the fade's quiet end aside
        where = 0
        # From a little after the window in which the music was found.
        for i in range(music + RATE // 2, end):
            if left[i] == 0 and right[i] == 0:
                run += 1
                if run > longest:
                    longest, where = run, i
            else:
                run = 0
        if longest > RATE // 100:
            failures.append(f"a gap of {longest * 1000 / RATE:.1f} ms in the music at {where / RATE:.3f} s")
        level = rms(left[music:music + RATE * 5])
        if level < 500:
            failures.append(f"music level {level:.0f}")
    print(f"audio {duration:.1f} s; music from {music / RATE if music else -1:.2f} s; "
          f"longest silence in the music {longest * 1000 / RATE:.1f} ms; underruns {underruns}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
