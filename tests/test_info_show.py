#!/usr/bin/python3
"""The captions and the info pages in the whole viewer on the simulated PC.

Runs teasreel-sim in a copy of the dist folder with a key script and every
changed frame written as raw indices and DAC, then finds the captions and the
page texts in those frames by drawing them with the shipped font.

usage: test_info_show.py SIM DIST SOURCE_DIR
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

SIM = DIST = SOURCE = None

# --- the font, to know which pixels a text paints --------------------------------


class Font:
    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        self.flags, self.space, self.line_height, self.spacing = data[2], data[3], data[4], data[5]
        self.widths = data[6:262]
        self.heights = data[262:518]
        self.ascents = [b - 256 if b > 127 else b for b in data[518:774]]
        self.offsets = struct.unpack("<256H", data[774:1286])
        self.bits = data[1288:]

    def glyph_pixels(self, x, y, text, shadow=1):
        """(x, y) of every glyph pixel of text drawn from cursor (x, y), no wrapping expected."""
        if y < self.line_height:
            y = self.line_height
        out = set()
        for ch in text.encode("latin-1"):
            code = ch
            if self.flags & 1 and 97 <= code <= 122:
                code -= 32
            if code <= 32 or code > 127:
                if code == 32:
                    x += self.space
                continue
            w, h = self.widths[code], self.heights[code]
            if w == 0:
                continue
            assert x + w + shadow <= 319, "caption wraps"
            top = y - self.ascents[code] + 1
            row_bytes = (w + 7) // 8
            for r in range(h):
                for k in range(w):
                    byte = self.bits[self.offsets[code] + r * row_bytes + k // 8]
                    if byte >> (k % 8) & 1:
                        out.add((x + k, top + r))
            x += w + self.spacing
        return out


def info_rows(source):
    """The page rows from the texts' source: per page a list of (y, colour, shadow, text)."""
    with open(os.path.join(source, "show", "info_texts.cpp")) as f:
        text = f.read()
    pages = []
    for block in re.findall(r"static const InfoRow page_\d\[\] = \{(.*?)\n\};", text, re.S):
        rows = re.findall(r'\{(\d+), (\d+), (\d+), "((?:[^"\\]|\\.)*)"\}', block)
        pages.append([(int(y), int(c), int(s), t.encode().decode("unicode_escape")) for y, c, s, t in rows])
    assert len(pages) == 5, pages
    return pages


def picture_palette(path):
    """The 6-bit colours of a picture file's global colour table."""
    with open(path, "rb") as f:
        data = f.read()
    return bytes(v >> 2 for v in data[13:13 + 768])


# --- running the viewer -------------------------------------------------------------


FRAME_MS = 1000 / 70.086


class Run:
    def __init__(self, keys, missing=(), max_seconds=200):
        self.folder = tempfile.mkdtemp(prefix="info_show_")
        for name in os.listdir(DIST):
            if name in missing or name.startswith("teasreel-sim") or name == "setup-sim":
                continue
            os.symlink(os.path.join(DIST, name), os.path.join(self.folder, name))
        frames = os.path.join(self.folder, "frames")
        log = os.path.join(self.folder, "sim.log")
        script = os.path.join(self.folder, "keys.txt")
        with open(script, "w") as f:
            f.write("".join("%d %s\n" % key for key in keys))
        result = subprocess.run([SIM, "--keys", script, "--every-frame", "--raw", "--frames", frames,
                                 "--max-seconds", str(max_seconds), "--log", log],
                                cwd=self.folder, capture_output=True, timeout=600)
        self.status = result.returncode
        self.stdout = result.stdout.decode("latin-1")
        self.stderr = result.stderr.decode("latin-1")
        # Every DAC load: (virtual ms, retraces before it).
        self.loads = []
        lines = []
        if os.path.exists(log):
            with open(log) as f:
                lines = f.read().splitlines()
        for line in lines:
            m = re.match(r"\s*([0-9.]+) s\s+frame\s+(\d+)\s+dac", line)
            if m:
                self.loads.append((float(m.group(1)) * 1000, int(m.group(2))))
        self.frames = []  # (frame number, indices, dac) in order
        for name in sorted(os.listdir(frames)) if os.path.isdir(frames) else []:
            if name.endswith(".raw"):
                with open(os.path.join(frames, name), "rb") as f:
                    data = f.read()
                self.frames.append((int(name[6:12]), data[:64000], data[64000:64768]))

    def ms_of(self, frame):
        """When retrace `frame` came: retraces follow each other up to the next DAC load."""
        for ms, count in self.loads:
            if count >= frame:
                return ms - (count - frame) * FRAME_MS
        raise AssertionError("no DAC load after frame %d" % frame)

    def waits(self):
        """(ms, frame) of each DAC load followed by more than a second without one."""
        return [self.loads[i] for i in range(len(self.loads) - 1)
                if self.loads[i + 1][0] - self.loads[i][0] > 1000]

    def frame_at_or_before(self, frame):
        return max((f for f in self.frames if f[0] <= frame), key=lambda f: f[0])

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def painted(indices, pixels, colour):
    return all(indices[y * 320 + x] == colour for x, y in pixels)


def stars_by_layer(indices):
    """The (x, y) of the star pixels of each layer: layer L draws in colour 243 - L."""
    layers = []
    for layer in range(4):
        colour, at, found = bytes((243 - layer,)), 0, set()
        while (at := indices.find(colour, at)) >= 0:
            found.add((at % 320, at // 320))
            at += 1
        layers.append(found)
    return layers


def caption(font, number):
    x = 257 if number < 10 else 253
    return font.glyph_pixels(x, 190, str(number)) | font.glyph_pixels(270, 190, "of 13")


def held(key, start, length=10000, every=40):
    return [(t, key) for t in range(start, start + length, every)]


class InfoShow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for need in ("SOUND.CFG", "teasreel.fon", "INFO1.DAT"):
            if not os.path.exists(os.path.join(DIST, need)):
                raise unittest.SkipTest("dist has no " + need)
        cls.font = Font(os.path.join(DIST, "teasreel.fon"))
        cls.pages = info_rows(SOURCE)
        # No keys: the slides time out one after the other.
        cls.probe = Run([], max_seconds=70)
        # A picture fully faded in waits two seconds with no DAC load.
        cls.shown = {}
        for ms, frame in cls.probe.waits():
            _, indices, _ = cls.probe.frame_at_or_before(frame)
            for n in range(1, 14):
                if n not in cls.shown and painted(indices, caption(cls.font, n), 255):
                    cls.shown[n] = ms
        if 10 not in cls.shown:
            raise AssertionError("picture 10 never shown: %s" % cls.shown)
        # Esc while picture 10 waits, held down through all five pages.
        cls.esc_ms = int(cls.shown[10]) + 500
        cls.show = Run(held("Esc", cls.esc_ms), max_seconds=cls.esc_ms // 1000 + 30)

    @classmethod
    def tearDownClass(cls):
        cls.probe.close()
        cls.show.close()

    def page_frames(self, run, page):
        """Indices of the frames that show page's first row in its colour."""
        y, colour, _, text = self.pages[page][0]
        pixels = self.font.glyph_pixels(5, y, text)
        return [i for i, (_, indices, _) in enumerate(run.frames) if painted(indices, pixels, colour)]

    def test_the_show_ends_normally(self):
        self.assertEqual(self.show.status, 0, self.show.stderr)
        self.assertIn("Thank you for watching the HUEBLOX slideshow.", self.show.stdout)

    def test_captions_of_pictures_9_and_10(self):
        # Shown at 257 and 253 with "of 13" at 270 on baseline 190, in colour 255.
        self.assertIn(9, self.shown)
        self.assertIn(10, self.shown)
        self.assertLess(self.shown[9], self.shown[10])
        self.assertEqual(sorted(self.shown), list(range(1, max(self.shown) + 1)))

    def test_five_pages_in_order_each_fully_faded_in(self):
        firsts = []
        for page in range(5):
            shown = self.page_frames(self.show, page)
            self.assertTrue(shown, "page %d never shown" % (page + 1))
            firsts.append(shown[0])
            palette = bytearray(picture_palette(os.path.join(DIST, "INFO%d.DAT" % (page + 1))))
            for i, level in enumerate((53, 43, 33, 23, 13, 3)):
                palette[(240 + i) * 3:(241 + i) * 3] = bytes((level,) * 3)
            full = [i for i in shown if self.show.frames[i][2] == bytes(palette)]
            self.assertTrue(full, "page %d never reached its full colours with Esc held" % (page + 1))
        self.assertEqual(firsts, sorted(firsts))
        # Right after picture 10, whose caption is on the screen the first page replaces.
        self.assertTrue(painted(self.show.frames[firsts[0] - 1][1], caption(self.font, 10), 255))
        self.assertLess(self.show.ms_of(self.show.frames[firsts[0]][0]), self.esc_ms + 500)

    def test_stars_drift_on_every_page(self):
        # A key every 1.5 s once the slides end, so that each page drifts a while.
        keys = [(self.esc_ms, "Esc")] + [(self.esc_ms + 1500 * k, "Space") for k in range(1, 6)]
        run = Run(keys, max_seconds=self.esc_ms // 1000 + 15)
        try:
            for page in range(5):
                with self.subTest(page=page + 1):
                    shown = self.page_frames(run, page)
                    # Frames one after the other in the page's full colours: one pass apart.
                    passes = [(run.frames[a][1], run.frames[b][1]) for a, b in zip(shown, shown[1:])
                              if run.frames[b][0] == run.frames[a][0] + 1 and run.frames[a][2] == run.frames[b][2]]
                    checked, seen, followed = 0, [0] * 4, [0] * 4
                    for before, after in passes:
                        old, new = stars_by_layer(before), stars_by_layer(after)
                        if not any(old):
                            continue  # the frame before the first pass
                        self.assertGreater(sum(map(len, new)), 40, "most of the 80 stars are on the background")
                        for layer in range(4):
                            step = layer + 1
                            moved = {(x - step if x - step >= 0 else 320 - step, y) for x, y in old[layer]}
                            seen[layer] += len(new[layer])
                            followed[layer] += len(new[layer] & moved)
                        checked += 1
                    self.assertGreater(checked, 50, "passes of moving stars (a frozen starfield changes no frame)")
                    # Each star is where its layer's step took it (a frozen or a wrong
                    # step follows next to none); the others came out from behind
                    # the text or the art (up to 11 % of them on the text-heavy page).
                    for layer in range(4):
                        self.assertGreater(followed[layer], 0.75 * seen[layer],
                                           "layer %d: stars that moved %d to the left" % (layer, layer + 1))
        finally:
            run.close()

    def test_a_page_waits_for_a_key_after_its_fade_in(self):
        limit = self.esc_ms // 1000 + 6
        alone = Run([(self.esc_ms, "Esc")], max_seconds=limit)
        try:
            self.assertEqual(alone.status, 124)  # page 1 waits for a key
            start = int(alone.ms_of(alone.frames[self.page_frames(alone, 0)[0]][0]))
        finally:
            alone.close()
        # A key during the fade-in is dropped; the page ends at the next one.
        run = Run([(self.esc_ms, "Esc"), (start + 50, "Space"), (start + 1500, "Space")],
                  max_seconds=limit + 2)
        try:
            first, second = self.page_frames(run, 0), self.page_frames(run, 1)
            self.assertTrue(second)
            end = run.ms_of(run.frames[first[-1]][0])
            self.assertGreaterEqual(end, start + 1500 - 20)
            self.assertLess(end, start + 1500 + 200)
            self.assertEqual(run.status, 124)  # and page 2 waits for its own
        finally:
            run.close()

    def test_missing_background(self):
        run = Run(held("Esc", self.esc_ms), missing=("INFO3.DAT",), max_seconds=self.esc_ms // 1000 + 30)
        try:
            self.assertEqual(run.status, 0, run.stderr)
            third = self.page_frames(run, 2)
            self.assertTrue(third)
            # Page 3's text over page 2's screen: page 2's first row is still there.
            y, colour, _, text = self.pages[1][0]
            self.assertTrue(painted(run.frames[third[-1]][1], self.font.glyph_pixels(5, y, text), colour))
        finally:
            run.close()

    def test_missing_font(self):
        run = Run(held("Esc", self.esc_ms), missing=("teasreel.fon",), max_seconds=self.esc_ms // 1000 + 30)
        try:
            self.assertEqual(run.status, 0, run.stderr)
            self.assertIn("Thank you for watching the HUEBLOX slideshow.", run.stdout)
            # Same timing, same frames, less paint: every difference is the normal run's text.
            normal = {f: indices for f, indices, _ in self.show.frames}
            compared = 0
            for f, indices, _ in run.frames:
                other = normal.get(f)
                if other is None:
                    continue
                compared += 1
                if indices == other:
                    continue
                for i, (a, b) in enumerate(zip(indices, other)):
                    if a != b:
                        self.assertNotIn(b, (0, 240, 241, 242, 243), "frame %d pixel %d" % (f, i))
            self.assertGreater(compared, 100)
            self.assertFalse(any(painted(indices, caption(self.font, n), 255)
                                 for _, indices, _ in run.frames for n in (1, 9, 10)))
            self.assertFalse(self.page_frames(run, 0))
        finally:
            run.close()


if __name__ == "__main__":
    SIM, DIST, SOURCE = (os.path.abspath(a) for a in sys.argv[1:4])
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
