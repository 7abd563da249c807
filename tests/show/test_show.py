#!/usr/bin/python3
"""The slide cycle of the whole viewer on the simulated PC.

Runs teasreel-sim in a copy of the dist folder with key scripts and reads the
log it writes: every DAC load with its frame and time, and every key read.
A picture is known by its colours: the last load of its fade-in is the
picture file's colour table in 6 bits.

usage: test_show.py SIM DIST
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from fractions import Fraction

SIM = DIST = None
FRAME_S = 1 / 70.086
# The simulated PC's clocks, exact: a retrace every 800 x 449 dots of the
# 25.175 MHz dot clock, and the kit's timer, started with the sound at time
# 0, at every hundredth of a second.
RETRACE = Fraction(800 * 449, 25175000)
TICK = Fraction(1, 100)
FADE_IN = (0, 4, 8, 12, 16, 20, 24, 28, 31)
FADE_OUT = (31, 27, 23, 19, 15, 11, 7, 3, 0)
NUMBERED = ["%08d.DAT" % n for n in range(1, 14)]
TITLES = ["TITLE1.DAT", "TITLE2.DAT"]


def fnv1a(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return "%08x" % (h & 0xFFFFFFFF)


def palette_of(name):
    with open(os.path.join(DIST, name), "rb") as f:
        data = f.read()
    return bytes(v >> 2 for v in data[13:13 + 768])


class Load:
    def __init__(self, seconds, frame, black, digest):
        self.seconds, self.frame, self.black, self.hash = float(seconds), frame, black, digest
        # the retrace the load followed: loads happen at retrace boundaries
        self.retrace = round(Fraction(seconds) / RETRACE)
        assert abs(self.retrace * RETRACE - Fraction(seconds)) < Fraction(1, 10**6), seconds


def retrace_ending_a_wait(start_retrace):
    """The retrace of the first fade-out load after a wait that set tick_count
    to 0 at that retrace: the wait ends at the tick that takes the count past
    200, and the fade-out's first load follows the next retrace."""
    first_tick = start_retrace * RETRACE // TICK + 1
    past_200 = (first_tick + 200) * TICK
    return past_200 // RETRACE + 1


class Run:
    """One run of the viewer: its DAC loads, key reads, output and status."""

    def __init__(self, keys, max_seconds):
        self.folder = tempfile.mkdtemp(prefix="show_test_")
        try:
            for name in os.listdir(DIST):
                if not name.endswith("-sim"):
                    os.symlink(os.path.join(DIST, name), os.path.join(self.folder, name))
            script = os.path.join(self.folder, "keys.txt")
            with open(script, "w") as f:
                f.write("".join("%.3f %s\n" % (ms, key) for ms, key in keys))
            log = os.path.join(self.folder, "sim.log")
            result = subprocess.run([SIM, "--keys", script, "--log", log, "--max-seconds", str(max_seconds)],
                                    cwd=self.folder, capture_output=True, timeout=900)
            self.status = result.returncode
            self.stdout = result.stdout.decode("latin-1")
            self.stderr = result.stderr.decode("latin-1")
            self.loads, self.keys, self.flash = [], [], []
            with open(log) as f:
                for line in f:
                    m = re.match(r"\s*(\d+\.\d+) s\s+frame\s+(\d+)\s+(.*)", line)
                    if not m:
                        continue
                    seconds, frame, event = m.group(1), int(m.group(2)), m.group(3)
                    if event.startswith("dac block 0+256"):
                        digest = re.search(r"hash ([0-9A-Fa-f]{8})", event).group(1).lower()
                        self.loads.append(Load(seconds, frame, "all black" in event, digest))
                    elif event.startswith("key read (console)"):
                        self.keys.append((float(seconds), event))
                    elif event.startswith("dac entry 0"):
                        self.flash.append(Load(seconds, frame, False, ""))
        finally:
            shutil.rmtree(self.folder, ignore_errors=True)

    def shown(self):
        """(name, index of the load that ends its fade-in) for every picture, in order."""
        known = {fnv1a(palette_of(n)): n for n in TITLES + NUMBERED}
        return [(known[load.hash], i) for i, load in enumerate(self.loads) if load.hash in known]

    def first(self, name):
        """Index of the load that ends the first fade-in of a picture."""
        return next(i for n, i in self.shown() if n == name)


def fade_hashes(palette, multipliers, running=False):
    out, work = [], bytes(palette)
    for m in multipliers:
        source = work if running else palette
        work = bytes(v * m >> 5 for v in source)
        out.append(fnv1a(work))
    return out


class SlideCycle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for need in ["SOUND.CFG"] + TITLES + NUMBERED:
            if not os.path.exists(os.path.join(DIST, need)):
                raise unittest.SkipTest("dist has no " + need)
        # No keys: every wait ends by its time-out, the cycle goes round.
        cls.idle = Run([], max_seconds=90)
        cls.idle_shown = cls.idle.shown()
        cls.at = {}  # first time each picture is fully faded in
        for name, i in cls.idle_shown:
            cls.at.setdefault(name, cls.idle.loads[i].seconds * 1000)
        cls.first_in = {name: cls.idle.first(name) for name in cls.at}

    def wait_after(self, run, index):
        """Seconds from the end of a fade-in to the first load of the fade-out."""
        return run.loads[index + 1].seconds - run.loads[index].seconds

    def check_fades(self, run, name, index):
        palette = palette_of(name)
        loads = run.loads
        fade_in = loads[index - 9:index + 1]
        self.assertEqual([l.hash for l in fade_in[:-1]], fade_hashes(palette, FADE_IN), name)
        self.assertTrue(fade_in[0].black, name)
        out = loads[index + 1:index + 10]
        self.assertEqual([l.hash for l in out], fade_hashes(palette, FADE_OUT), name)
        self.assertTrue(out[-1].black, name)
        for group in (fade_in, out):
            frames = [l.frame for l in group]
            self.assertEqual(frames, list(range(frames[0], frames[0] + len(frames))), name)
            # one display frame apart, not merely one retrace wait apart
            gaps = [b.seconds - a.seconds for a, b in zip(group, group[1:])]
            for gap in gaps:
                self.assertAlmostEqual(gap, 1 / 70.086, delta=2e-6, msg=name)

    def test_order_fades_and_time_outs(self):
        names = [n for n, _ in self.idle_shown]
        self.assertEqual(names[:2], TITLES)
        self.assertEqual(names[2:15], NUMBERED)
        self.assertEqual(names[15], NUMBERED[0], "the cycle starts again")
        self.assertEqual(self.idle.status, 124, "runs until the time limit")
        for name, index in self.idle_shown[:16]:
            with self.subTest(picture=name):
                self.check_fades(self.idle, name, index)
                # Times are exact here: the wait ends to the retrace.
                self.assertEqual(self.idle.loads[index + 1].retrace,
                                 retrace_ending_a_wait(self.idle.loads[index].retrace))
        # The pause after the flash: its last write, then the same wait.
        i1 = self.first_in["00000001.DAT"]
        self.assertEqual(len(self.idle.flash), 26)
        self.assertEqual(self.idle.loads[i1 - 18].retrace, retrace_ending_a_wait(self.idle.flash[-1].retrace))

    def test_space_and_enter_advance(self):
        t1, t2 = self.at["00000001.DAT"], self.at["00000002.DAT"]
        run = Run([(t1 + 500, "Space")], max_seconds=t2 / 1000 + 20)
        i1 = run.first("00000001.DAT")
        self.assertLess(run.loads[i1 + 1].seconds * 1000, t1 + 500 + 2 * FRAME_S * 1000)
        self.check_fades(run, "00000001.DAT", i1)
        # Enter on picture 2, which now comes about 1.5 s earlier.
        t2_now = run.loads[run.first("00000002.DAT")].seconds * 1000
        self.assertLess(t2_now, t2 - 1000)
        run = Run([(t1 + 500, "Space"), (t2_now + 300, "Enter")], max_seconds=t2 / 1000 + 20)
        i2 = run.first("00000002.DAT")
        self.assertLess(run.loads[i2 + 1].seconds * 1000, t2_now + 300 + 2 * FRAME_S * 1000)
        self.check_fades(run, "00000002.DAT", i2)

    def test_escape_ends_the_cycle_and_the_show(self):
        t3 = self.at["00000003.DAT"]
        # Esc on picture 3, then a key now and then for the info pages.
        keys = [(t3 + 400, "Esc")] + [(t3 + 3000 + k * 1500, "Space") for k in range(12)]
        run = Run(keys, max_seconds=t3 / 1000 + 60)
        names = [n for n, _ in run.shown()]
        self.assertEqual(names, TITLES + NUMBERED[:3], "pictures 4 to 13 are skipped")
        i3 = run.shown()[-1][1]
        self.assertLess(run.loads[i3 + 1].seconds * 1000, t3 + 400 + 2 * FRAME_S * 1000)
        self.check_fades(run, "00000003.DAT", i3)
        self.assertEqual(run.status, 0, run.stderr)
        self.assertIn("\n" * 14 + "Thank you for watching the HUEBLOX slideshow.\n\n", run.stdout)

    def test_escape_on_a_title_picture_ends_only_its_wait(self):
        t_title = self.at["TITLE1.DAT"]
        run = Run([(t_title + 300, "Esc")], max_seconds=self.at["00000002.DAT"] / 1000 + 5)
        shown = run.shown()
        names = [n for n, _ in shown]
        self.assertEqual(names[:4], TITLES + NUMBERED[:2])
        self.assertLess(self.wait_after(run, shown[0][1]), 0.4)
        self.assertGreater(self.wait_after(run, shown[2][1]), 2.0, "picture 1 waits as usual")

    def test_escape_during_the_pause_after_the_animation_ends_only_that_wait(self):
        # The pause sits between the flash and the fade-out of the animation's
        # colours: the nine loads before picture 1's fade-in, which starts black.
        i1 = self.first_in["00000001.DAT"]
        fade_start = self.idle.loads[i1 - 18].seconds
        pause = fade_start - self.idle.loads[i1 - 19].seconds
        self.assertGreater(pause, 2.0)
        run = Run([(fade_start * 1000 - 1000, "Esc")], max_seconds=self.at["00000002.DAT"] / 1000 + 2)
        shown = run.shown()
        self.assertEqual([n for n, _ in shown][:4], TITLES + NUMBERED[:2], "the slide cycle starts with picture 1")
        j1 = run.first("00000001.DAT")
        cut = run.loads[j1 - 18].seconds - run.loads[j1 - 19].seconds
        self.assertAlmostEqual(cut, pause - 1.0, delta=0.02)
        self.assertGreater(self.wait_after(run, j1), 2.0, "picture 1 waits as usual")

    def test_closing_text_and_ctrl_break(self):
        for ctrl_break in ("on", "off"):
            with self.subTest(ctrl_break=ctrl_break):
                folder = tempfile.mkdtemp(prefix="show_test_")
                try:
                    for name in os.listdir(DIST):
                        if not name.endswith("-sim"):
                            os.symlink(os.path.join(DIST, name), os.path.join(folder, name))
                    log = os.path.join(folder, "sim.log")
                    # Esc on the first numbered picture, then one key per info page.
                    t1 = self.at["00000001.DAT"]
                    script = "".join("%.3f %s\n" % k for k in
                                     [(t1 + 300, "Esc")] + [(t1 + 3000 + p * 1500, "Space") for p in range(5)])
                    with open(os.path.join(folder, "keys.txt"), "w") as f:
                        f.write(script)
                    result = subprocess.run([SIM, "--keys", "keys.txt", "--log", log, "--ctrl-break", ctrl_break,
                                             "--max-seconds", str(int(t1 / 1000) + 30)],
                                            cwd=folder, capture_output=True, timeout=600)
                    with open(log) as f:
                        breaks = [l.split("ctrl-break ", 1)[1].strip() for l in f if "ctrl-break" in l]
                finally:
                    shutil.rmtree(folder, ignore_errors=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(breaks, ["get: on", "set off"] if ctrl_break == "on" else ["get: off"])
                out = result.stdout.decode("latin-1")
                # What follows the dots, on the text screen that shut-down cleared.
                closing = out[out.index("Loading demo.......") + 19:].split("\n")
                self.assertEqual(closing[:14], [""] * 14, "the first text on the fifteenth row")
                self.assertEqual(closing[14:16], ["Thank you for watching the HUEBLOX slideshow.", ""])
                invitation = closing[16:19]
                self.assertEqual([len(r) for r in invitation], [42, 44, 36])
                self.assertEqual([r.count("\t") for r in invitation], [0, 0, 1])
                self.assertTrue(invitation[2].endswith("!"))
                self.assertEqual(closing[19], "")
                self.assertTrue(all(closing[20:22]) and "@" in closing[21], closing[20:22])
                self.assertEqual(closing[22:], [""], "nothing after the e-mail row's line end")

    def test_extended_keys_are_read_whole_and_ignored(self):
        t1 = self.at["00000001.DAT"]
        # F1, Alt+D (scan code 20h, Space's code) and Alt+] (scan code 1Bh, Esc's code)
        keys = [(t1 + 200, "F1"), (t1 + 400, "0x2000"), (t1 + 600, "0x1B00")]
        run = Run(keys, max_seconds=self.at["00000003.DAT"] / 1000 + 2)
        shown = run.shown()
        index = run.first("00000001.DAT")
        self.assertGreater(self.wait_after(run, index), 2.0)
        self.assertEqual([n for n, _ in shown][:4], TITLES + NUMBERED[:2])
        reads = [e for s, e in run.keys if t1 / 1000 < s < t1 / 1000 + 2.1]
        self.assertEqual(len(reads), 6, reads)
        self.assertTrue(reads[1].endswith("3Bh, scan code") or reads[1].endswith("3bh, scan code"), reads)

    def test_keys_pressed_during_a_fade_in_are_dropped(self):
        index = self.first_in["00000002.DAT"]
        start = self.idle.loads[index - 9].seconds * 1000
        end = self.idle.loads[index].seconds * 1000
        keys = [(start + k * 10, "Space") for k in range(int((end - start) / 10))]
        self.assertGreater(len(keys), 5)
        run = Run(keys, max_seconds=self.at["00000003.DAT"] / 1000 + 2)
        i2 = run.first("00000002.DAT")
        self.assertGreater(self.wait_after(run, i2), 2.0, "the held Space did not end the wait")


if __name__ == "__main__":
    SIM, DIST = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
