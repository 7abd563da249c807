#!/usr/bin/python3
"""What a listener hears of the show on the simulated PC, on a mono and a
stereo card, measured in the recorded audio (teasreel-sim --audio):
- each effect, swapped for a pure tone, sounds at its moment: the title sound
  as the second title picture has faded out, the boom within one retrace of
  the flash's first step; each lasts until it ends or the next one cuts it.
- from the first title sound to the closing text nothing falls silent for
  more than 0.2 s;
- the music keeps its drive when the song comes round: the 8 s after the
  song's end within 3 dB of the 8 s before it; over the song the two sides
  of a stereo card within 3 dB of each other;
- an effect weighs the same against the music on the mono and the stereo
  card (within 1.5 dB).
  The kit mixes in slices of one timer tick (10 ms) and the recording puts a
  slice where it begins, so a sound may stand up to one tick before its call.

usage: test_show_heard.py TEASREEL_SIM DIST_DIR
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

import numpy as np

LINE = re.compile(r"^\s*(\d+)\.(\d{6}) s\s+frame\s+(\d+)\s+(.*)$")
FRAME_S = 1 / 70.086
TICK_S = 0.01
CARDS = [(1, 16000), (4, 44100)]  # Sound Blaster (mono 8-bit), Sound Blaster 16 (stereo 16-bit)

failures = []
measured = []  # the figures, printed at the end


def note(text):
    measured.append(text)


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def cfg(card, rate):
    return bytes([card, 0, 0x20, 0x02, 7, 1]) + struct.pack("<H", rate)


def tone_wav(frequency, seconds, rate=22050):
    """An 8-bit mono WAV of a sine at 3/4 of full scale."""
    n = int(seconds * rate)
    data = np.round(128 + 95 * np.sin(2 * np.pi * frequency * np.arange(n) / rate)).astype(np.uint8).tobytes()
    head = b"RIFF" + struct.pack("<I", 36 + n) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate, 1, 8)
    return head + b"data" + struct.pack("<I", n) + data


class Run:
    """One run of the show: its log events and recorded audio (float, -1..1, frames x channels)."""

    def __init__(self, sim, dist, card, rate, seconds, files=None, keys=()):
        folder = tempfile.mkdtemp(prefix="show_heard_")
        try:
            for name in os.listdir(dist):
                if name.upper().endswith((".DAT", ".WAV", ".DSM", ".FON")):
                    shutil.copy(os.path.join(dist, name), folder)
            with open(os.path.join(folder, "SOUND.CFG"), "wb") as f:
                f.write(cfg(card, rate))
            for name, data in (files or {}).items():
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
            args = [sim, "--audio", "out.wav", "--log", "log.txt", "--max-seconds", str(seconds)]
            for k in keys:
                args += ["--key", k]
            p = subprocess.run(args, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
            self.status, self.output = p.returncode, p.stdout.decode("latin-1")
            self.events = []
            for line in open(os.path.join(folder, "log.txt"), encoding="utf-8"):
                m = LINE.match(line)
                if m:
                    self.events.append((int(m.group(1)) + int(m.group(2)) / 1e6, m.group(4)))
            w = wave.open(os.path.join(folder, "out.wav"))
            self.rate, nch, width = w.getframerate(), w.getnchannels(), w.getsampwidth()
            raw = w.readframes(w.getnframes())
        finally:
            shutil.rmtree(folder)
        if width == 2:
            a = np.frombuffer(raw, dtype="<i2").astype(np.float64) / 32768
        else:
            a = (np.frombuffer(raw, dtype=np.uint8).astype(np.float64) - 128) / 128
        self.audio = a.reshape(-1, nch)

    def times(self, prefix):
        return [t for t, e in self.events if e.startswith(prefix)]

    def title_moment(self):
        """The second title picture's fade-out ends: its last load, all black, after the second long wait."""
        dac = self.times("dac")
        gaps = [i + 1 for i, (a, b) in enumerate(zip(dac, dac[1:])) if b - a > 1.5]
        blacks = [t for t, e in self.events if e.startswith("dac") and "all black" in e]
        return next(t for t in blacks if t >= dac[gaps[1]])

    def tone_on(self, channel, frequency, start, length):
        """The tone's amplitude (0..1) on one channel in a window."""
        a, b = int(start * self.rate), int((start + length) * self.rate)
        x = self.audio[a:b, channel]
        if len(x) == 0:
            return 0.0
        w = np.exp(-2j * np.pi * frequency * np.arange(len(x)) / self.rate)
        return 2 * abs(np.dot(x, w)) / len(x)

    def tone(self, frequency, start, length):
        """The tone's amplitude in a window, on the louder side."""
        return max(self.tone_on(c, frequency, start, length) for c in range(self.audio.shape[1]))


def power_db(x):
    """Mean power summed over the channels, in dB."""
    return 10 * np.log10(np.sum(np.mean(x ** 2, axis=0)) + 1e-30)


def song_seconds(dist):
    """One pass of TEASREEL.DSM (every order entry once, 64 rows each), from its SONG header.

    Holds while no pattern changes the speed or tempo or breaks off early, as in ours."""
    data = open(os.path.join(dist, "TEASREEL.DSM"), "rb").read()
    song = data.index(b"SONG") + 8
    orders, speed, tempo = struct.unpack_from("<H", data, song + 36)[0], data[song + 46], data[song + 47]
    return orders * 64 * speed / (tempo * 2 / 5)


def first_difference(a, b):
    n = min(len(a.audio), len(b.audio))
    differs = np.nonzero(np.any(a.audio[:n] != b.audio[:n], axis=1))[0]
    return differs[0] / a.rate if len(differs) else None


def test_effects_at_their_moments(sim, dist):
    """Swaps each effect for a tone: it starts at its moment and sounds until it ends or is cut."""
    boom_hz, boom_s = 1250.0, 1.2
    title_hz, title_s = 1900.0, 6.0  # longer than the animation: the boom must cut it
    weights = {}
    for card, rate in CARDS:
        label = f"card {card}"
        base = Run(sim, dist, card, rate, 14)
        runs = {
            "BOOM.WAV": Run(sim, dist, card, rate, 14, {"BOOM.WAV": tone_wav(boom_hz, boom_s)}),
            "TEASREEL.WAV": Run(sim, dist, card, rate, 14, {"TEASREEL.WAV": tone_wav(title_hz, title_s, 10000)}),
        }
        bad = [(name, r.status, r.output[-60:]) for name, r in [("show", base)] + list(runs.items()) if r.status != 124]
        if not check(not bad, f"{label}: runs that did not reach the time limit: {bad}"):
            continue
        flash = base.times("dac entry 0")
        if not check(len(flash) >= 26, f"{label}: {len(flash)} flash steps"):
            continue
        boom_at, title_at = flash[0], base.title_moment()
        cases = [  # file, tone, its moment, where it must still sound, where it must be gone
            ("BOOM.WAV", boom_hz, boom_at, boom_at + boom_s - 0.06, boom_at + boom_s + 0.05),
            ("TEASREEL.WAV", title_hz, title_at, boom_at - 0.06, boom_at + 0.03),
        ]
        for name, hz, moment, last, gone in cases:
            run = runs[name]
            onset = first_difference(base, run)
            if not check(onset is not None, f"{label}: a tone for {name} changes nothing in the recording"):
                continue
            check(moment - FRAME_S - TICK_S <= onset <= moment + FRAME_S,
                  f"{label}: {name} starts at {onset:.4f} s, its moment is {moment:.4f} s")
            note(f"{label}: the {name} tone starts at {onset:.4f} s, its moment {moment:.4f} s")
            # Heard in every 50 ms from its start to its end, well above what the show has there anyway.
            quiet = []
            for start in np.arange(moment + 0.01, last, 0.05):
                heard, there = run.tone(hz, start, 0.05), base.tone(hz, start, 0.05)
                if heard < 0.05 or heard < 4 * there:
                    quiet.append(f"{start:.2f} s: {heard:.3f} (show {there:.3f})")
            check(not quiet, f"{label}: the {name} tone is not heard at {quiet[:4]}")
            after = run.tone(hz, gone, 0.1)
            check(after < 0.01, f"{label}: the {name} tone still sounds at {gone:.2f} s ({after:.3f})")
        # The boom tone's power against the music's after it (each side's powers summed).
        run = runs["BOOM.WAV"]
        # Short windows: the kit plays the tone a little off its frequency (at its period's rate).
        tone = np.mean([sum(run.tone_on(c, boom_hz, boom_at + 0.2 + 0.1 * k, 0.1) ** 2 / 2
                            for c in range(run.audio.shape[1])) for k in range(8)])
        music = run.audio[int((boom_at + boom_s + 0.1) * run.rate):int(14 * run.rate)]
        weights[card] = 10 * np.log10(tone) - power_db(music)
        note(f"{label}: the boom tone {weights[card]:+.2f} dB against the music after it")
    if len(weights) == 2:
        (a, wa), (b, wb) = weights.items()
        check(abs(wa - wb) <= 1.5, f"an effect against the music: card {a} {wa:.2f} dB, card {b} {wb:.2f} dB")


def held_esc(start_ms):
    # Esc held down for ten seconds: it ends the slide cycle and every info page.
    return [f"{t} Esc" for t in range(start_ms, start_ms + 10000, 40)]


def longest_silence(run, start, end):
    """The longest stretch of digital silence (every channel exactly 0) between two times: (seconds, where)."""
    a, b = int(start * run.rate), int(end * run.rate)
    sound = np.any(run.audio[a:b] != 0, axis=1)
    edges = np.flatnonzero(np.diff(np.concatenate(([1], sound.astype(np.int8), [1]))))
    if len(edges) == 0:
        return 0.0, start
    starts, ends = edges[0::2], edges[1::2]
    i = int(np.argmax(ends - starts))
    return (ends[i] - starts[i]) / run.rate, start + starts[i] / run.rate


def test_whole_show(sim, dist):
    song = song_seconds(dist)
    for card, rate in CARDS:
        label = f"card {card}"
        run = Run(sim, dist, card, rate, 300, keys=held_esc(int((10 + song + 12) * 1000)))
        if not check(run.status == 0, f"{label}: the show ended with {run.status}"):
            continue
        text = run.times("mode 03h")[-1]
        gap, at = longest_silence(run, run.title_moment(), text)
        check(gap <= 0.2, f"{label}: {gap:.3f} s of silence from {at:.3f} s")
        note(f"{label}: longest silence {gap:.3f} s (at {at:.2f} s)")
        # The music starts with the boom, at the flash.
        start = run.times("dac entry 0")[0]
        end = start + song
        window = lambda a, b: run.audio[int(a * run.rate):int(b * run.rate)]
        before, after = power_db(window(end - 8, end)), power_db(window(end, end + 8))
        check(abs(after - before) <= 3, f"{label}: the song's end at {end:.2f} s: {before:.1f} dB before, {after:.1f} dB after")
        note(f"{label}: 8 s before the song's end ({end:.2f} s) {before:.2f} dB, 8 s after {after:.2f} dB")
        if run.audio.shape[1] == 2:
            x = window(start + 2, end)
            left, right = power_db(x[:, :1]), power_db(x[:, 1:])
            check(abs(left - right) <= 3, f"{label}: over the song left {left:.1f} dB, right {right:.1f} dB")
            note(f"{label}: over the song left {left:.2f} dB, right {right:.2f} dB")


def main():
    sim, dist = sys.argv[1], sys.argv[2]
    test_effects_at_their_moments(sim, dist)
    test_whole_show(sim, dist)
    for m in measured:
        print(m)
    for f in failures:
        print("FAIL:", f)
    print("ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
