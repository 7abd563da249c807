#!/usr/bin/python3
"""The real viewer's sound: under Xvfb with SDL's disk audio driver, driven
with keys as a user would, the audio written is not silent, has no gaps once
the music plays, and the output never ran dry. BOOM.WAV is swapped for a
tone, which must sound with the music's start for its whole length.

usage: test_real_sound.py DIST_DIR [SECONDS]
  SECONDS: how long the slides run before Esc (default 30; 600 for a long run)
Prints the underrun count and the longest silence after the music started.
"""
import array
import math
import os
import struct
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "real"))
import xdesk  # noqa: E402

RATE = 44100
BOOM_HZ, BOOM_S = 1250.0, 1.2


def tone_wav(frequency, seconds, rate=22050):
    """An 8-bit mono WAV of a sine at 3/4 of full scale."""
    n = int(seconds * rate)
    data = np.round(128 + 95 * np.sin(2 * np.pi * frequency * np.arange(n) / rate)).astype(np.uint8).tobytes()
    head = b"RIFF" + struct.pack("<I", 36 + n) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate, 1, 8)
    return head + b"data" + struct.pack("<I", n) + data


def tone_windows(left, frequency, step=0.02):
    """The tone's amplitude (0..1) on the left side in each window of `step` seconds."""
    x = np.asarray(left, dtype=np.float64) / 32768
    n = int(step * RATE)
    frames = x[: len(x) // n * n].reshape(-1, n)
    w = np.exp(-2j * np.pi * frequency * np.arange(n) / RATE)
    return 2 * np.abs(frames @ w) / n


def main():
    dist = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30
    failures = []
    with xdesk.Desk(dist) as desk:
        with open(os.path.join(desk.run_dir, "SOUND.CFG"), "wb") as f:
            f.write(bytes([4, 0, 0x20, 0x02, 7, 1, 0x44, 0xAC]))  # Sound Blaster 16, 44100 Hz
        with open(os.path.join(desk.run_dir, "BOOM.WAV"), "wb") as f:
            f.write(tone_wav(BOOM_HZ, BOOM_S))
        desk.env["TEASREEL_AUDIO_STATS"] = "1"
        desk.start()
        desk.wait_window()
        time.sleep(seconds)
        # Esc for the slides, then a key for each info page as it comes up.
        status = desk.end_show(presses=40)
        if status != 0:
            failures.append(f"status {status}; stderr {desk.stderr()!r}")
        underruns = desk.audio_underruns()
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
    # The boom's tone: heard from the music's start (within the window that
    # found it) for its whole length, in one piece.
    heard = np.flatnonzero(tone_windows(left, BOOM_HZ) > 0.05) * 0.02
    boom = None
    if not len(heard):
        failures.append("the boom's tone is never heard")
    else:
        boom, last = heard[0], heard[-1]
        if music is not None and not (music / RATE - 0.3 <= boom <= music / RATE + 0.3):
            failures.append(f"the boom's tone starts at {boom:.2f} s, the music at {music / RATE:.2f} s")
        if not (BOOM_S - 0.1 <= last + 0.02 - boom <= BOOM_S + 0.1) or len(heard) < (BOOM_S - 0.1) / 0.02:
            failures.append(f"the boom's tone sounds in {len(heard)} windows from {boom:.2f} to {last:.2f} s")
    print(f"boom tone from {boom if boom is not None else -1:.2f} s; "
          f"audio {duration:.1f} s; music from {music / RATE if music else -1:.2f} s; "
          f"longest silence in the music {longest * 1000 / RATE:.1f} ms; underruns {underruns}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
