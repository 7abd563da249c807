#!/usr/bin/python3
"""teasreel-tool as a user runs it.

One group of tests per command, chosen by the first argument:
- picture: indexed PNGs import and export back exactly; RGB and JPEG pictures
  are fitted to the 4:3 screen; --slide and --info-page keep the entries the
  show draws with; each refusal names its cause; what the simulated PC shows
  of an imported title picture and slide is the exported PNG, pixel for pixel.
- anim: PNG frames make an FLI of the writer's chunks that exports back to
  them and that ffmpeg decodes the same; RGB frames share one palette; slow
  pictures and GIF or video frames come at the show's clock; timing.txt goes
  back in; export takes the frames the file holds; colour 0 and the flash.
- sound: a 16-bit stereo 44.1 kHz WAV becomes the show's 8-bit mono file,
  mixed and resampled, and the show plays it; too long a sound is refused.
- module: info counts and the length of one pass; render plays the notes at
  their pitch on each card; each refusal with the reader's message.
- module_import: tracker modules written by tracker_files.py go in, and the
  show's kit playing them follows openmpt123 playing the originals in
  loudness and in the pitch of held notes; what is lost is said once.
- check: the shipped folder runs; each broken file is reported with what the
  show does, and the status is 1 exactly when the show would stop.

usage: test_tool.py GROUP TOOL TEASREEL_SIM DIST_DIR
"""
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from PIL import Image

TOOL = SIM = DIST = None


def run(*args, cwd=None, env=None):
    return subprocess.run([TOOL] + [str(a) for a in args], capture_output=True, text=True, cwd=cwd, env=env,
                          timeout=300)


def first_difference(a, b):
    """Where two long sequences first differ (unittest's own diff of 64000 items takes minutes)."""
    if len(a) != len(b):
        return "lengths %d and %d" % (len(a), len(b))
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return "at %d: %r, not %r" % (i, x, y)
    return None


def to8(v):
    """The exact mapping of a 6-bit level to 8 bits: round(v * 255 / 63)."""
    return (v * 510 + 63) // 126


def indexed_png(path, pixels, palette, size=(320, 200)):
    image = Image.new("P", size)
    image.putpalette(palette)
    image.putdata(pixels)
    image.save(path)


def read_indexed(path):
    image = Image.open(path)
    assert image.mode == "P", image.mode
    palette = image.getpalette()
    palette += [0] * (768 - len(palette))
    return image.size, list(image.getdata()), palette


class Folder:
    """A copy of the shipped show folder that a test may break."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="tool_test_")
        for name in os.listdir(DIST):
            if name.isupper() or name.endswith(".fon"):
                shutil.copy(os.path.join(DIST, name), self.path)

    def file(self, name):
        return os.path.join(self.path, name)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class Picture(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tool_picture_")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def import_export(self, source, *options):
        dat, out = self.path("OUT.DAT"), self.path("out.png")
        r = run("picture", "import", *options, source, dat)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = run("picture", "export", dat, out)
        self.assertEqual(r.returncode, 0, r.stderr)
        return read_indexed(out)

    def test_indexed_pngs_come_back_exactly(self):
        rnd = random.Random(15)
        cases = []
        # 256 colours on the 6-bit grid, noise (the LZW table fills and clears).
        palette = [to8(rnd.randrange(64)) for _ in range(768)]
        cases.append(("256 colours, noise", [rnd.randrange(256) for _ in range(64000)], palette))
        # 16 colours in a 4-bit PNG, in bands.
        palette16 = [to8(v) for v in (0, 63, 21, 42) * 12] + [0] * (768 - 48)
        cases.append(("16 colours", [(x // 20) % 16 for y in range(200) for x in range(320)], palette16))
        # Two colours, one pixel of the second at the very end.
        cases.append(("2 colours", [0] * 63999 + [1], [to8(1), to8(2), to8(3), to8(62), to8(61), to8(60)]))
        for name, pixels, colours in cases:
            with self.subTest(name):
                source = self.path("in.png")
                image = Image.new("P", (320, 200))
                image.putpalette(colours)
                image.putdata(pixels)
                image.save(source, bits=4 if name == "16 colours" else 8)
                size, got_pixels, got_palette = self.import_export(source)
                self.assertEqual(size, (320, 200))
                self.assertIsNone(first_difference(got_pixels, pixels))
                used = set(pixels)
                for i in used:
                    self.assertEqual(got_palette[i * 3:i * 3 + 3], (colours + [0] * 768)[i * 3:i * 3 + 3], i)

    def test_colours_off_the_six_bit_grid_go_to_the_nearest_level(self):
        source = self.path("in.png")
        values = list(range(256)) * 3
        indexed_png(source, [i % 256 for i in range(64000)], values)
        _, _, palette = self.import_export(source)
        self.assertIsNone(first_difference(palette, [to8(round(v * 63 / 255)) for v in values]))

    def test_rgb_pictures_are_fitted_to_the_four_by_three_screen(self):
        # A white picture in a given shape: where does it land on the black screen?
        cases = [
            # size, fit, expected white box (x0, y0, x1, y1)
            ((640, 480), "letterbox", (0, 0, 320, 200)),
            ((800, 300), "letterbox", (0, 50, 320, 150)),   # 8:3 is twice as wide as 4:3
            ((300, 450), "letterbox", (80, 0, 240, 200)),   # 2:3 is half as wide as 4:3
            ((800, 300), "crop", (0, 0, 320, 200)),
            ((320, 200), "letterbox", (0, 0, 320, 200)),    # pixel for pixel
        ]
        for size, fit, box in cases:
            with self.subTest(size=size, fit=fit):
                source = self.path("white.png")
                Image.new("RGB", size, (255, 255, 255)).save(source)
                _, pixels, palette = self.import_export(source, "--fit", fit)
                white = [i for i in range(256) if palette[i * 3:i * 3 + 3] == [255, 255, 255]]
                x0, y0, x1, y1 = box
                for y in (0, y0 - 1, y0, (y0 + y1) // 2, y1 - 1, y1, 199):
                    for x in (0, x0 - 1, x0, (x0 + x1) // 2, x1 - 1, x1, 319):
                        if 0 <= x < 320 and 0 <= y < 200:
                            inside = x0 <= x < x1 and y0 <= y < y1
                            self.assertEqual(pixels[y * 320 + x] in white, inside, (x, y))

    def test_a_jpeg_photo_with_dithering(self):
        source = self.path("photo.jpg")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x480",
                        "-frames:v", "1", source], check=True)
        _, pixels, palette = self.import_export(source, "--dither")
        self.assertGreater(len(set(pixels)), 100)
        # testsrc2 has a band of pure colours: bright red is among them.
        reds = [i for i in set(pixels) if palette[i * 3] > 200 and palette[i * 3 + 1] < 60 and palette[i * 3 + 2] < 60]
        self.assertTrue(reds)

    def test_slide_keeps_white_for_the_caption_and_a_plaque(self):
        source = self.path("white.png")
        Image.new("RGB", (640, 480), (250, 250, 250)).save(source)   # the picture's own white is not entry 255
        _, pixels, palette = self.import_export(source, "--slide")
        self.assertEqual(palette[255 * 3:256 * 3], [255, 255, 255])
        self.assertNotIn(255, pixels)
        # The plaque under "N of 13" (x 253.., baseline 190) is dark.
        for x, y in ((253, 184), (300, 190), (319, 199)):
            r, g, b = palette[pixels[y * 320 + x] * 3:pixels[y * 320 + x] * 3 + 3]
            self.assertLess(r + g + b, 200, (x, y))
        _, pixels, palette = self.import_export(source, "--slide", "--no-plaque")
        self.assertEqual(palette[255 * 3:256 * 3], [255, 255, 255])
        self.assertGreater(sum(palette[pixels[190 * 320 + 300] * 3:][:3]), 600)

    def test_a_recoloured_caption_goes_back_in_without_slide(self):
        # The README's re-caption: export a slide, give entry 255 another colour, import again.
        source = self.path("photo.png")
        Image.new("RGB", (640, 480), (40, 120, 200)).save(source)
        self.import_export(source, "--slide")
        exported = self.path("out.png")
        image = Image.open(exported)
        palette = image.getpalette()
        palette[255 * 3:256 * 3] = [to8(63), to8(63), to8(0)]
        image.putpalette(palette)
        recoloured = self.path("yellow.png")
        image.save(recoloured)
        _, pixels, got = self.import_export(recoloured)
        self.assertEqual(got[255 * 3:256 * 3], [255, 255, 0])
        self.assertIsNone(first_difference(pixels, list(image.getdata())))
        # With --slide the caption turns white again, and the tool says why.
        r = run("picture", "import", "--slide", recoloured, self.path("again.DAT"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("palette entry 255 is not the colour that --slide keeps", r.stderr)
        self.assertIn("without --slide", r.stderr)

    def test_info_page_keeps_the_star_greys_and_the_text_colours(self):
        source = self.path("sky.png")
        image = Image.new("RGB", (320, 200), (0, 0, 30))
        for x in range(320):
            for y in range(150, 200):
                image.putpixel((x, y), (200, x % 256, 60))
        image.save(source)
        _, pixels, palette = self.import_export(source, "--info-page=1")
        greys = {240: 53, 241: 43, 242: 33, 243: 23, 244: 13, 245: 3}
        for entry, level in greys.items():
            self.assertEqual(palette[entry * 3:entry * 3 + 3], [to8(level)] * 3, entry)
        kept = set(greys) | {113, 115, 116, 117, 118, 119, 125, 50, 60}
        self.assertFalse(kept & set(pixels))
        # The sky, the darkest colour, is entry 0: the stars are drawn over it.
        self.assertEqual(pixels[10 * 320 + 10], 0)
        # Page 1's text colours are light, its shadow dark.
        self.assertGreater(sum(palette[113 * 3:114 * 3]), 600)
        self.assertLess(sum(palette[125 * 3:126 * 3]), 100)

    def imported(self, source, *options, name="OUT.DAT"):
        """The picture as the show decodes it (pixels, 8-bit palette) and what the import said."""
        dat, png = self.path(name), self.path("out.png")
        r = run("picture", "import", *options, source, dat)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(run("picture", "export", dat, png).returncode, 0)
        _, pixels, palette = read_indexed(png)
        return pixels, palette, r.stderr

    @staticmethod
    def colour_at(pixels, palette, x, y):
        return tuple(palette[pixels[y * 320 + x] * 3:][:3])

    def test_photos_as_their_cameras_and_printers_made_them(self):
        # Stored 400x300, red left, blue right; EXIF orientation 6: seen turned a quarter clockwise.
        turned = Image.new("RGB", (400, 300), (255, 0, 0))
        turned.paste((0, 0, 255), (200, 0, 400, 300))
        exif = Image.Exif()
        exif[0x0112] = 6
        turned.save(self.path("turned.jpg"), exif=exif.tobytes(), quality=95)
        pixels, palette, _ = self.imported(self.path("turned.jpg"))
        top, bottom = self.colour_at(pixels, palette, 160, 30), self.colour_at(pixels, palette, 160, 170)
        self.assertGreater(top[0], 200, "the red half is on top")
        self.assertGreater(bottom[2], 200, "the blue half below")
        # A printer's CMYK JPEG (Adobe's, inverted as PIL writes it): full cyan is (0, 255, 255).
        Image.new("CMYK", (320, 200), (255, 0, 0, 0)).save(self.path("cmyk.jpg"), quality=95)
        pixels, palette, _ = self.imported(self.path("cmyk.jpg"))
        cyan = self.colour_at(pixels, palette, 160, 100)
        self.assertTrue(cyan[0] < 30 and cyan[1] > 220 and cyan[2] > 220, cyan)

    def test_jpegs_that_would_lie(self):
        photo = self.path("photo.jpg")
        Image.effect_mandelbrot((640, 480), (-2.2, -1.2, 0.8, 1.2), 40).convert("RGB").save(photo, quality=90,
                                                                                           progressive=True)
        data = open(photo, "rb").read()
        open(self.path("cut.jpg"), "wb").write(data[:len(data) // 2])
        # The same file with a frame header claiming 65500x65500.
        sof = max(data.find(b"\xff\xc2"), data.find(b"\xff\xc0"))
        huge = bytearray(data)
        struct.pack_into(">HH", huge, sof + 5, 65500, 65500)
        open(self.path("huge.jpg"), "wb").write(bytes(huge))
        for name, message in [("cut.jpg", "not a readable JPEG (Premature end of JPEG file)"),
                              ("huge.jpg", "65500x65500 is too large a picture")]:
            with self.subTest(name):
                r = run("picture", "import", self.path(name), self.path("OUT.DAT"))
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(self.path("OUT.DAT")))

    def test_transparency(self):
        # An indexed 320x200 PNG whose entry 7 is transparent goes in exactly.
        rnd = random.Random(5)
        pixels = [rnd.randrange(16) for _ in range(64000)]
        palette = [to8(rnd.randrange(64)) for _ in range(48)] + [0] * (768 - 48)
        image = Image.new("P", (320, 200))
        image.putpalette(palette)
        image.putdata(pixels)
        image.save(self.path("keyed.png"), transparency=7)
        got, got_palette, _ = self.imported(self.path("keyed.png"))
        self.assertIsNone(first_difference(got, pixels))
        self.assertEqual(got_palette[:48], palette[:48])
        # An RGBA picture: its transparent part on black, said so, or on --background.
        clear = Image.new("RGBA", (320, 200), (200, 200, 0, 255))
        clear.paste((0, 0, 0, 0), (0, 0, 160, 200))
        clear.save(self.path("clear.png"))
        for options, colour, said in [([], (0, 0, 0), "32000 pixels of"),
                                      (["--background", "#FF0000"], (255, 0, 0), None)]:
            with self.subTest(options=options):
                got, got_palette, stderr = self.imported(self.path("clear.png"), *options)
                self.assertEqual(self.colour_at(got, got_palette, 40, 100), colour)
                if said:
                    self.assertIn(said, stderr)
                    self.assertIn("(partly) transparent: laid on black (--background #RRGGBB", stderr)
                else:
                    self.assertNotIn("transparent", stderr)

    def test_info_pages_and_slides_say_what_the_show_would_spoil(self):
        # Mostly dark blue, a few black specks: the stars need the blue as colour 0.
        night = Image.new("RGB", (320, 200), (0, 0, 90))
        for k in range(40):
            night.putpixel((k * 7, 100), (0, 0, 0))
        night.paste((250, 250, 200), (100, 60, 220, 140))
        night.save(self.path("night.png"))
        by_name, _, said = self.imported(self.path("night.png"), "--info-page", name="INFO2.DAT")
        self.assertGreater(by_name.count(0), 40000, "colour 0 is the background")
        self.assertNotIn("few stars", said)
        self.assertEqual(open(self.path("INFO2.DAT"), "rb").read(),
                         (run("picture", "import", "--info-page=2", self.path("night.png"), self.path("TWO.DAT")),
                          open(self.path("TWO.DAT"), "rb").read())[1], "--info-page takes its page from INFO2.DAT")
        # A bright page leaves the stars little.
        Image.new("RGB", (320, 200), (250, 250, 250)).save(self.path("day.png"))
        _, _, said = self.imported(self.path("day.png"), "--info-page", name="INFO1.DAT")
        self.assertIn("no colour of the picture is dark, and the stars show over colour 0 alone: few stars will be seen",
                      said)
        # A dark speck on it is all the stars have.
        day = Image.new("RGB", (320, 200), (250, 250, 250))
        day.paste((0, 0, 0), (0, 0, 40, 40))
        day.save(self.path("speck.png"))
        _, _, said = self.imported(self.path("speck.png"), "--info-page", name="INFO1.DAT")
        self.assertIn("note: only 1600 pixels (2.5%) are colour 0, the only colour the stars show over", said)
        # A slide of many colours, white at the bottom right, without --slide: colour 255
        # is its brightest, and the caption drawn in it would not show there.
        rnd = random.Random(9)
        colourful = Image.new("RGB", (320, 200))
        colourful.putdata([(x * 255 // 320, rnd.randrange(200), y) for y in range(200) for x in range(320)])
        colourful.paste((255, 255, 255), (240, 170, 320, 200))
        colourful.save(self.path("colourful.png"))
        _, _, said = self.imported(self.path("colourful.png"), name="00000003.DAT")
        self.assertIn('its caption "N of 13" would be drawn in colour 255, which hardly differs', said)
        for options, name in [(["--slide"], "00000004.DAT"), ([], "TITLE1.DAT")]:
            _, _, said = self.imported(self.path("colourful.png"), *options, name=name)
            self.assertNotIn("hardly differs", said)

    def test_refusals_say_why(self):
        not_a_picture = self.path("notes.txt")
        with open(not_a_picture, "w") as f:
            f.write("hello\n")
        plain_gif = self.path("plain.gif")
        Image.new("P", (320, 200)).save(plain_gif)
        a_picture = self.path("black.png")
        Image.new("P", (320, 200)).save(a_picture)
        bad_code_size = self.path("BAD.DAT")
        with open(bad_code_size, "wb") as f:
            f.write(b"00087a" + bytes(7) + bytes(768) + b",\0\0\0\0" + struct.pack("<HH", 320, 200) + b"\0\x0c")
        out = self.path("OUT.DAT")
        cases = [
            (["picture", "import", self.path("missing.png"), out], 1, "missing.png: No such file or directory"),
            (["picture", "import", not_a_picture, out], 1, "neither a PNG nor a JPEG"),
            (["picture", "import", a_picture, self.path("nowhere/OUT.DAT")], 1,
             self.path("nowhere/OUT.DAT") + ": No such file or directory"),
            (["picture", "import", "--fit", "wide", not_a_picture, out], 2, "--fit takes letterbox or crop"),
            (["picture", "import", "--dither=2", not_a_picture, out], 2, "--dither takes a level from 0 to 1"),
            (["picture", "import", "--info-page=6", not_a_picture, out], 2, "--info-page takes a page from 1 to 5"),
            (["picture", "import", "--slide", "--info-page", not_a_picture, out], 2, "either a slide or an info page"),
            (["picture", "import", "--background", "red", not_a_picture, out], 2, "--background takes a colour as #RRGGBB"),
            (["picture", "import", not_a_picture], 2, "give the picture to read and the file to write"),
            (["picture", "export", plain_gif, self.path("x.png")], 1, "a plain GIF file"),
            (["picture", "export", not_a_picture, self.path("x.png")], 1, "does not begin with \"000\""),
            (["picture", "export", bad_code_size, self.path("x.png")], 1, "LZW minimum code size 12"),
            (["picture", "frobnicate"], 2, "unknown command 'frobnicate'"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args[1:3]):
                r = run(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(out) or os.path.exists(self.path("x.png")))

    def test_help_and_version(self):
        verbs = {"picture": ["import", "export"], "anim": ["import", "export"], "font": ["import", "export"],
                 "sound": ["import"], "module": ["import", "info", "render"]}
        helps = [["--help"], ["check", "--help"]]
        for group, names in verbs.items():
            helps += [[group, "--help"]] + [[group, name, "--help"] for name in names]
            with self.subTest(group=group):
                r = run(group)
                self.assertEqual(r.returncode, 2)
                listed = names[0] if len(names) == 1 else ", ".join(names[:-1]) + " or " + names[-1]
                self.assertIn("give a command: " + listed, r.stderr)
        for args in helps:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 0)
                self.assertIn("usage: teasreel-tool", r.stdout)
        r = run("frobnicate")
        self.assertEqual(r.returncode, 2)
        self.assertIn("unknown command 'frobnicate'", r.stderr)
        r = run("--version")
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout, r"^teasreel-tool \d")


def fli_frames(path):
    """Per frame of an FLI file, the chunk types, and whether any packet has size 0."""
    data = open(path, "rb").read()
    count, speed = struct.unpack_from("<H", data, 6)[0], struct.unpack_from("<H", data, 16)[0]
    frames, at, size_zero = [], 128, False
    for _ in range(count + 1):   # and the ring frame
        size, _magic, chunks = struct.unpack_from("<IHH", data, at)
        types, chunk_at = [], at + 16
        for _ in range(chunks):
            chunk_size, kind = struct.unpack_from("<IH", data, chunk_at)
            types.append(kind)
            body = data[chunk_at + 6:chunk_at + chunk_size]
            if kind == 12:
                first, rows = struct.unpack_from("<HH", body, 0)
                p = 4
                for _ in range(rows):
                    packets = body[p]
                    p += 1
                    for _ in range(packets):
                        n = struct.unpack_from("b", body, p + 1)[0]
                        size_zero |= n == 0
                        p += 2 + (n if n > 0 else 1)
            if kind == 15:
                p = 0
                for _ in range(200):
                    packets = body[p]
                    p += 1
                    for _ in range(packets):
                        n = struct.unpack_from("b", body, p)[0]
                        size_zero |= n == 0
                        p += 1 + (-n if n < 0 else 1)
            chunk_at += chunk_size
        frames.append(types)
        at += size
    return speed, frames, size_zero


class Anim(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tool_anim_")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_png_frames_come_back_and_ffmpeg_decodes_the_same(self):
        rnd = random.Random(7)
        grey = [to8(v // 4) for v in range(256) for _ in range(3)]
        warm = [to8(min(63, v // 3)) if i % 3 == 0 else to8(v // 5) for v in range(256) for i in range(3)]
        base = [(x + y) % 256 for y in range(200) for x in range(320)]
        dotted = list(base)
        for _ in range(40):
            dotted[rnd.randrange(64000)] = rnd.randrange(256)
        frames = [
            # pixels, palette, the chunk types of the frame: 11 colours, 12 line delta, 13 black,
            # 15 byte run, 16 copy
            (base, grey, {11, 16}),                                 # no runs at all: a plain copy
            (dotted, grey, {12}),                                   # a few pixels: line delta
            (dotted, warm, {11}),                                   # colours only
            ([rnd.randrange(256) for _ in range(64000)], warm, {16}),  # noise: a copy is smallest
            ([y // 10 for y in range(200) for x in range(320)], warm, {15}),  # bands: byte runs are smallest
            ([0] * 64000, warm, {13}),                              # all colour 0: one black chunk
            ([0] * 64000, warm, set()),                             # nothing changed: an empty frame
        ]
        names = []
        for i, (pixels, palette, _) in enumerate(frames):
            names.append(self.path("in_%d.png" % i))
            indexed_png(names[-1], pixels, palette)
        fli = self.path("ANIM.DAT")
        r = run("anim", "import", *names, fli)
        self.assertEqual(r.returncode, 0, r.stderr)
        speed, chunks, size_zero = fli_frames(fli)
        self.assertEqual(speed, 4)   # 1/70 s units: one tick of the PC's clock
        self.assertEqual(len(chunks), len(frames) + 1)
        for i, (_, _, want) in enumerate(frames):
            self.assertEqual(set(chunks[i]), want, "frame %d" % i)
        self.assertFalse(size_zero, "a packet of size 0")

        out = self.path("frames")
        r = run("anim", "export", fli, out)
        self.assertEqual(r.returncode, 0, r.stderr)
        timing = open(os.path.join(out, "timing.txt")).read().splitlines()
        self.assertEqual(timing[1:3], ["frame_00001.png 0.000 s 57 ms", "frame_00002.png 0.055 s 57 ms"])
        decoded = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", fli, "-f", "rawvideo", "-pix_fmt", "pal8",
                                  "-"], capture_output=True, check=True).stdout
        step = 64000 + 1024
        for i, (pixels, palette, _) in enumerate(frames):
            with self.subTest(frame=i):
                size, got_pixels, got_palette = read_indexed(os.path.join(out, "frame_%05d.png" % (i + 1)))
                self.assertIsNone(first_difference(got_pixels, pixels))
                self.assertEqual(got_palette, palette)
                theirs = decoded[i * step:(i + 1) * step]
                self.assertIsNone(first_difference(list(theirs[:64000]), pixels), "ffmpeg's pixels")
                argb = theirs[64000:]
                levels = [argb[k * 4 + c] >> 2 for k in range(256) for c in (2, 1, 0)]
                self.assertEqual(levels, [(v * 126 + 255) // 510 for v in palette], "ffmpeg's colours")

    def test_rgb_frames_share_one_palette(self):
        names = []
        for i in range(4):
            names.append(self.path("rgb_%d.png" % i))
            image = Image.new("RGB", (640, 480), (0, 0, 0))
            for x in range(100 + i * 50, 300 + i * 50):
                for y in range(100, 300):
                    image.putpixel((x, y), (255, 120, 40))
            image.save(names[-1])
        fli = self.path("ANIM.DAT")
        r = run("anim", "import", "--fit", "letterbox", *names, fli)
        self.assertEqual(r.returncode, 0, r.stderr)
        _, chunks, _ = fli_frames(fli)
        self.assertIn(11, chunks[0])
        self.assertFalse([c for c in chunks[1:] if 11 in c], "colour chunks after the first frame")
        r = run("anim", "export", fli, self.path("out"))
        self.assertEqual(r.returncode, 0, r.stderr)
        _, last, palette = read_indexed(os.path.join(self.path("out"), "frame_00004.png"))
        box = last[100 * 320 + 200]   # 640x480 fits 320x200 at half size: (400, 200) lands at (200, 100)
        self.assertEqual(palette[box * 3:box * 3 + 3], [to8(63), to8(30), to8(10)])

    def exported(self, fli):
        """The frames as the show's player shows them: (pixels, palette) of each."""
        out = self.path("exported")
        shutil.rmtree(out, ignore_errors=True)
        r = run("anim", "export", fli, out)
        self.assertEqual(r.returncode, 0, r.stderr)
        names = sorted(n for n in os.listdir(out) if n.endswith(".png"))
        self.assertEqual(names, ["frame_%05d.png" % (k + 1) for k in range(len(names))])
        return [read_indexed(os.path.join(out, n))[1:] for n in names], r.stderr

    def test_slow_pictures_and_videos_at_the_show_s_clock(self):
        """The show shows one frame a clock tick (18.2 a second): a picture
        that lasts longer is repeated, a video is taken at the ticks."""
        colours = [(255, 0, 0), (0, 0, 255), (0, 255, 0)]
        stills = []
        for i, colour in enumerate(colours):
            stills.append(self.path("still_%d.png" % i))
            Image.new("RGB", (320, 200), colour).save(stills[-1])
        gif = self.path("clip.gif")
        frames = [Image.new("RGB", (160, 100), c) for c in colours]
        frames[0].save(gif, save_all=True, append_images=frames[1:], duration=[100, 300, 200], loop=0)
        tick = 65536 / 1193182

        cases = [
            # inputs and options, the colour index each tick shows
            (["--fps", "6"] + stills, [0, 0, 0, 1, 1, 1, 2, 2, 2]),         # 18.2 / 6: three ticks each
            (["--fps", "18.2"] + stills, [0, 1, 2]),
            ([gif], None),                                                   # 0.6 s at its own timing
            (["--start", "0.2", "--length", "0.4", gif], [1, 1, 1, 1, 2, 2, 2, 2]),
        ]
        for args, expected in cases:
            with self.subTest(args=args[:2]):
                fli = self.path("ANIM.DAT")
                r = run("anim", "import", *args, fli)
                self.assertEqual(r.returncode, 0, r.stderr)
                shown, _ = self.exported(fli)
                seen = []
                for pixels, palette in shown:
                    rgb = tuple(palette[pixels[100 * 320 + 160] * 3:][:3])
                    seen.append(min(range(3), key=lambda i: sum(abs(a - b) for a, b in zip(colours[i], rgb))))
                if expected is None:
                    times, durations = [0, 0.1, 0.4], [0.1, 0.3, 0.2]
                    expected = [max(i for i, t in enumerate(times) if t <= k * tick + 1e-9)
                                for k in range(int(0.6 / tick + 0.999))]
                self.assertEqual(seen, expected)

    def test_timing_txt_goes_back_in(self):
        names = []
        for i in range(3):
            names.append(self.path("f%d.png" % i))
            indexed_png(names[-1], [(x // 40 + i) % 8 for y in range(200) for x in range(320)],
                        [to8(v) for k in range(256) for v in (k % 64, 0, 63 - k % 64)])
        fli, again = self.path("ANIM.DAT"), self.path("AGAIN.DAT")
        self.assertEqual(run("anim", "import", "--fps", "9", *names, fli).returncode, 0)
        out = self.path("exported")
        self.assertEqual(run("anim", "export", fli, out).returncode, 0)
        r = run("anim", "import", os.path.join(out, "timing.txt"), again)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(open(again, "rb").read(), open(fli, "rb").read())
        # Edited: the first frame for half a second, the sixth after it; the others gone.
        lines = open(os.path.join(out, "timing.txt")).read().splitlines()
        open(os.path.join(out, "timing.txt"), "w").write(
            "\n".join([lines[0], lines[1], lines[6].replace(lines[6].split()[1], "0.500")]) + "\n")
        r = run("anim", "import", out, again)   # the folder: its timing.txt
        self.assertEqual(r.returncode, 0, r.stderr)
        shown, _ = self.exported(again)
        self.assertEqual(len(shown), 9 + 1)     # round(0.5 * 18.2) ticks, then the last frame
        self.assertEqual(shown[0], shown[8])
        self.assertNotEqual(shown[8], shown[9])

    def test_export_takes_the_frames_the_file_holds(self):
        fli = self.path("ANIM.DAT")
        frames = []
        for i in range(3):
            frames.append(self.path("f%d.png" % i))
            indexed_png(frames[-1], [i] * 64000, [to8(v) for v in range(64) for _ in range(12)])
        self.assertEqual(run("anim", "import", *frames, fli).returncode, 0)
        data = bytearray(open(fli, "rb").read())
        struct.pack_into("<H", data, 6, 65535)   # the header claims far more than the file holds
        open(fli, "wb").write(bytes(data))
        shown, said = self.exported(fli)
        self.assertEqual(len(shown), 4)          # three frames and the ring frame after them
        self.assertIn("the header counts 65535 frames, the file holds 4", said)

    def test_colour_0_and_the_flash(self):
        """The flash after the animation lights every pixel of colour 0: by
        default the darkest colour (here a black ball and the bars), with
        --colour-0 background the letterbox bars alone."""
        picture = self.path("wide.png")
        image = Image.new("RGB", (640, 360), (200, 160, 40))
        for x in range(200, 300):
            for y in range(100, 200):
                image.putpixel((x, y), (0, 0, 0))
        image.save(picture)
        bars = 320 * 50   # 16:9 in the 4:3 screen: 25 rows above and below
        for option, lit_pixels in [([], None), (["--colour-0", "background"], bars)]:
            with self.subTest(option=option):
                fli = self.path("ANIM.DAT")
                r = run("anim", "import", *option, picture, fli)
                self.assertEqual(r.returncode, 0, r.stderr)
                (pixels, palette), = self.exported(fli)[0][-1:]
                lit = pixels.count(0)
                self.assertIn("note: %d pixels of the last frame are colour 0: they light up grey in the flash" % lit,
                              r.stderr)
                self.assertEqual(palette[:3], [0, 0, 0])
                if lit_pixels is None:
                    self.assertGreater(lit, bars + 50 * 30, "the ball is colour 0 too")
                    self.assertIn("--colour-0 background keeps colour 0 for the letterbox bars alone", r.stderr)
                else:
                    self.assertEqual(lit, lit_pixels)
                    self.assertEqual([pixels[y * 320 + x] for y in (0, 199) for x in (0, 319)], [0] * 4)

    def test_refusals_say_why(self):
        short = self.path("SHORT.DAT")
        open(short, "wb").write(b"\0" * 100)
        empty = self.path("EMPTY.DAT")
        open(empty, "wb").write(b"\0" * 128)
        frame = self.path("f.png")
        indexed_png(frame, [0] * 64000, [0] * 768)
        cases = [
            (["anim", "import", "--fps", "0", frame, self.path("o.DAT")], 2, "--fps takes more than 0 and up to 18.2"),
            (["anim", "import", "--fps", "25", frame, self.path("o.DAT")], 2,
             "the show shows one frame a tick of the PC's clock, 18.2 a second"),
            (["anim", "import", "--start", "1", frame, self.path("o.DAT")], 2, "--start and --length are for a video"),
            (["anim", "import", "--colour-0", "background", frame, self.path("o.DAT")], 2,
             "indexed 320x200 frames keep their own pixels"),
            (["anim", "import", self.path("o.DAT")], 2, "give the frames and the file to write"),
            (["anim", "import", frame, self.path("missing.png"), self.path("o.DAT")], 1, "missing.png: No such file"),
            (["anim", "export", self.path("none.DAT"), self.path("d")], 1, "none.DAT: No such file"),
            (["anim", "export", short, self.path("d")], 1, "shorter than the 128-byte header"),
            (["anim", "export", empty, self.path("d")], 1, "the header counts no frames"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args[1:3]):
                r = run(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(self.path("o.DAT")))


def write_wav16(path, channels, rate=44100):
    """A 16-bit PCM WAV from per-channel lists of samples in -1..1."""
    import wave
    with wave.open(path, "wb") as w:
        w.setnchannels(len(channels))
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = bytearray()
        for i in range(len(channels[0])):
            for ch in channels:
                frames += struct.pack("<h", int(round(ch[i] * 32767)))
        w.writeframes(bytes(frames))


def sine(freq, seconds, amplitude, rate=44100, sign=1):
    import math
    return [sign * amplitude * math.sin(2 * math.pi * freq * i / rate) for i in range(int(seconds * rate))]


def crossings(samples, middle):
    """Upward crossings of the middle level: the frequency times the duration."""
    return sum(1 for a, b in zip(samples, samples[1:]) if a < middle <= b)


class Sound(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tool_sound_")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def imported(self, channels, *options):
        source, out = self.path("in.wav"), self.path("OUT.WAV")
        write_wav16(source, channels)
        r = run("sound", "import", *options, source, out)
        self.assertEqual(r.returncode, 0, r.stderr)
        data = open(out, "rb").read()
        return data[:44], data[44:]

    def test_stereo_16_bit_becomes_the_show_s_8_bit_mono(self):
        tone = sine(440, 1.0, 0.5)
        cases = [
            # channels, rate option, expected peak above and below 128
            ([tone, tone], [], 11025, 64),
            ([tone, [0.0] * len(tone)], [], 11025, 32),        # mixed: the average of the channels
            ([tone, [-v for v in tone]], [], 11025, 0),         # opposite channels cancel
            ([tone, tone], ["--rate", "22050"], 22050, 64),
        ]
        for channels, options, rate, peak in cases:
            with self.subTest(rate=rate, peak=peak):
                head, data = self.imported(channels, *options)
                self.assertEqual(head, b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
                                 struct.pack("<IHHIIHH", 16, 1, 1, rate, rate, 1, 8) + b"data" +
                                 struct.pack("<I", len(data)))
                self.assertLessEqual(abs(len(data) - rate), 1)
                body = data[rate // 10:-rate // 10]   # away from the resampler's edges
                self.assertLessEqual(abs(max(body) - 128 - peak), 2)
                self.assertLessEqual(abs(128 - min(body) - peak), 2)
                if peak:
                    self.assertLessEqual(abs(crossings(body, 128) - 440 * len(body) / rate), 2)

    def test_eight_bit_at_its_own_rate_goes_in_exactly(self):
        import wave
        rnd = random.Random(3)
        samples = bytes(rnd.randrange(256) for _ in range(30869))
        source = self.path("eight.wav")
        with wave.open(source, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(1)
            w.setframerate(11025)
            w.writeframes(samples)
        cases = [
            # options, the part of the source that must come out unchanged
            ([], samples),
            (["--start", "0.25", "--length", "0.5"], samples[2756:2756 + 5513]),   # 5512.5 samples, rounded
            (["--start", "2"], samples[22050:]),
        ]
        for options, expected in cases:
            with self.subTest(options=options):
                out = self.path("OUT.WAV")
                r = run("sound", "import", *options, source, out)
                self.assertEqual(r.returncode, 0, r.stderr)
                data = open(out, "rb").read()[44:]
                self.assertIsNone(first_difference(list(data), list(expected)))
        # Resampled, the part is as long as asked.
        write_wav16(self.path("tone.wav"), [sine(440, 2.0, 0.5)])
        head, data = self.imported([sine(440, 2.0, 0.5)], "--start", "0.5", "--length", "1")
        self.assertLessEqual(abs(len(data) - 11025), 1)
        r = run("sound", "import", "--start", "9", source, self.path("OUT.WAV"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("--start is past its end", r.stderr)

    def test_the_show_plays_it(self):
        folder = Folder()
        try:
            write_wav16(self.path("title.wav"), [sine(440, 1.0, 0.6), sine(440, 1.0, 0.6)])
            r = run("sound", "import", self.path("title.wav"), folder.file("TEASREEL.WAV"))
            self.assertEqual(r.returncode, 0, r.stderr)
            r = run("check", folder.path)
            self.assertRegex(r.stdout, r"(?m)^TEASREEL\.WAV: +played: 11025 samples at 11025 Hz")
            # The title sound plays alone over the animation, before the music.
            keys = os.path.join(folder.path, "keys.txt")
            open(keys, "w").write("1000 Space\n2000 Space\n")
            audio = os.path.join(folder.path, "show.wav")
            subprocess.run([SIM, "--keys", keys, "--audio", audio, "--max-seconds", "5"], cwd=folder.path,
                           capture_output=True, timeout=300)
            import wave
            with wave.open(audio) as w:
                rate, width, channels = w.getframerate(), w.getsampwidth(), w.getnchannels()
                raw = w.readframes(w.getnframes())
            if width == 1:
                samples = list(raw[::channels])
                middle = 128
            else:
                samples = [struct.unpack_from("<h", raw, i)[0] for i in range(0, len(raw), 2 * channels)]
                middle = 0
            start = next(i for i, v in enumerate(samples) if abs(v - middle) > (8 if width == 1 else 2000))
            window = samples[start + rate // 10:start + rate // 10 + rate // 2]
            self.assertLessEqual(abs(crossings(window, middle) - 220), 3, "a 440 Hz tone for half a second")
        finally:
            folder.remove()

    def test_refusals_say_why(self):
        long_sound = self.path("long.wav")
        write_wav16(long_sound, [[0.1] * (44100 * 7)], rate=44100)
        not_sound = self.path("notes.txt")
        open(not_sound, "w").write("hello\n")
        out = self.path("OUT.WAV")
        cases = [
            (["sound", "import", long_sound, out], 1,
             "7.00 s is 77175 samples at 11025 Hz; the show reads at most 65535 (5.94 s at 11025 Hz"),
            (["sound", "import", not_sound, out], 1, "notes.txt: "),
            (["sound", "import", "--rate", "100", long_sound, out], 2, "--rate takes 4000 to 48000 Hz"),
            (["sound", "import", self.path("none.wav"), out], 1, "none.wav: "),
            (["sound", "export", long_sound, out], 2, "unknown command 'export'"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args[2:3]):
                r = run(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(out))
        r = run("sound", "import", "--rate", "8000", long_sound, out)
        self.assertEqual(r.returncode, 0, r.stderr)


def dsm(orders, patterns, sample, speed=6, tempo=125, channels=1):
    """A module: the song header, one instrument, and patterns of {row: [(channel, note, command, parameter)]}."""
    song = bytearray(192)
    song[0:4] = b"TEST"
    struct.pack_into("<H", song, 36, len(orders))
    struct.pack_into("<H", song, 42, channels)
    song[46], song[47] = speed, tempo
    for c in range(16):
        song[48 + c] = 64
    song[64:64 + len(orders)] = bytes(orders)
    record = bytearray(64)
    record[0:8] = b"TONE.SMP"
    struct.pack_into("<HBIII", record, 13, 1 | 2, 64, len(sample), 0, len(sample))   # looping, signed
    struct.pack_into("<HH", record, 32, 8363, 428)
    chunks = b"SONG" + struct.pack("<I", 192) + bytes(song)
    chunks += b"INST" + struct.pack("<I", 64 + len(sample)) + bytes(record) + bytes(sample)
    for pattern in patterns:
        rows = bytearray()
        for r in range(64):
            for channel, note, command, parameter in pattern.get(r, []):
                flags = channel | (0x80 | 0x40 if note else 0) | (0x10 if command is not None else 0)
                rows.append(flags)
                if note:
                    rows += bytes([note, 1])
                if command is not None:
                    rows += bytes([command, parameter])
            rows.append(0)
        block = struct.pack("<H", len(rows) + 2) + bytes(rows)
        chunks += b"PATT" + struct.pack("<I", len(block)) + block
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"DSMF" + chunks


class Module(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tool_module_")
        # A square wave of 19 samples a cycle: 8363 / 19 = 440 Hz at note 49.
        self.square = [100 if i % 19 < 10 else 156 for i in range(19 * 40)]

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_info_counts_and_song_length(self):
        note = {0: [(0, 49, None, 0)]}
        row = 6 / (125 * 0.4)   # seconds a row at speed 6, tempo 125: 0.12
        cases = [
            # orders, patterns, seconds of one pass
            ([0], [note], 64 * row),
            ([0, 0, 0], [note], 3 * 64 * row),
            ([0, 1], [note, {32: [(0, 0, 13, 0x00)]}], (64 + 33) * row),              # break after row 32
            ([0, 1], [note, {10: [(0, 0, 13, 0x16)]}], (64 + 11) * row + 0),          # break to row 16 of entry 0: again
            ([0, 1], [{0: [(0, 49, 15, 3)]}, {5: [(0, 0, 11, 1)]}], (64 + 6) * 3 / 50),  # speed 3 from then on; the jump comes back
            ([0, 255, 0], [{0: [(0, 49, 15, 250)]}], 2 * 64 * 6 / 100),                 # tempo 250; entry 255 skipped
        ]
        for orders, patterns, seconds in cases:
            with self.subTest(orders=orders, patterns=patterns):
                module = self.path("M.DSM")
                open(module, "wb").write(dsm(orders, patterns, self.square))
                r = run("module", "info", module)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("channels:    1\n", r.stdout)
                self.assertIn("patterns:    %d\n" % len(patterns), r.stdout)
                self.assertIn("instruments: 1\n", r.stdout)
                self.assertRegex(r.stdout, r"TONE\.SMP +760 bytes +8363 Hz +volume 64 +loop 0\.\.760")
                minutes, rest = r.stdout.split("length:")[1].split(",")[0].strip().split(":")
                self.assertAlmostEqual(int(minutes) * 60 + float(rest), seconds, delta=0.06)

    def test_render_plays_the_notes_as_the_show(self):
        import wave
        module = self.path("M.DSM")
        open(module, "wb").write(dsm([0], [{0: [(0, 49, None, 0)]}], self.square))
        cases = [("sb16", 22050, 2, 2), ("sb", 11025, 1, 1), ("gus", 22050, 2, 2)]
        for card, rate, channels, width in cases:
            with self.subTest(card=card):
                out = self.path("song.wav")
                r = run("module", "render", "--card", card, "--rate", str(rate), module, out)
                self.assertEqual(r.returncode, 0, r.stderr)
                with wave.open(out) as w:
                    mixed_rate = 44100 if card == "gus" else rate
                    self.assertEqual((w.getframerate(), w.getnchannels(), w.getsampwidth()),
                                     (mixed_rate, channels, width))
                    self.assertAlmostEqual(w.getnframes() / mixed_rate, 64 * 0.12, delta=0.011)
                    raw = w.readframes(w.getnframes())
                if width == 1:
                    left, middle = list(raw), 128
                else:
                    left = [struct.unpack_from("<h", raw, i)[0] for i in range(0, len(raw), 4)]
                    middle = 0
                window = left[mixed_rate:2 * mixed_rate]
                self.assertGreater(max(window) - min(window), 40 if width == 1 else 4000, "the note is heard")
                self.assertLessEqual(abs(crossings(window, middle) - 440), 6, "at 440 Hz")
        r = run("module", "render", "--seconds", "3", module, self.path("short.wav"))
        with wave.open(self.path("short.wav")) as w:
            self.assertEqual(w.getnframes(), 3 * 22050)

    def test_render_and_info_play_with_the_folder_s_sound_cfg(self):
        import wave
        module = self.path("M.DSM")
        open(module, "wb").write(dsm([0], [{0: [(0, 49, None, 0)]}], self.square))
        cases = [
            # SOUND.CFG's card and rate, options, the WAV's rate, channels and bytes a sample, info's line
            ((1, 11025), [], (11025, 1, 1), "Sound Blaster, 11025 Hz (%s)" % self.path("SOUND.CFG")),
            ((1, 11025), ["--rate", "16000"], (16000, 1, 1), None),
            ((4, 16000), [], (16000, 2, 2), "Sound Blaster 16, 16000 Hz"),
            ((4, 16000), ["--card", "sb"], (16000, 1, 1), None),
            ((5, 16000), [], (44100, 2, 2), "Gravis Ultrasound, 44100 Hz"),
        ]
        for (card, rate), options, wav_format, info_line in cases:
            with self.subTest(card=card, options=options):
                open(self.path("SOUND.CFG"), "wb").write(struct.pack("<BBHBBH", card, 0, 0x220, 7, 1, rate))
                out = self.path("song.wav")
                r = run("module", "render", "--seconds", "1", *options, module, out)
                self.assertEqual(r.returncode, 0, r.stderr)
                with wave.open(out) as w:
                    self.assertEqual((w.getframerate(), w.getnchannels(), w.getsampwidth()), wav_format)
                if info_line:
                    self.assertIn("played on:   " + info_line, run("module", "info", module).stdout)
        open(self.path("SOUND.CFG"), "wb").write(struct.pack("<BBHBBH", 0, 0, 0x220, 7, 1, 22050))
        r = run("module", "render", module, self.path("none.wav"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("the show plays no music with no sound card", r.stderr)
        self.assertIn("give --card to hear it", r.stderr)

    def test_refusals_say_why(self):
        good = dsm([0], [{0: [(0, 49, None, 0)]}], self.square)
        open(self.path("CUT.DSM"), "wb").write(good[:len(good) - 20])
        open(self.path("WAV.DSM"), "wb").write(b"RIFF" + struct.pack("<I", 4) + b"WAVE")
        cases = [
            (["module", "info", self.path("CUT.DSM")], 1, 'the show refuses it: "File damaged."'),
            (["module", "info", self.path("WAV.DSM")], 1, 'the show refuses it: "Invalid file format."'),
            (["module", "render", self.path("NONE.DSM"), self.path("o.wav")], 1, '"File not found."'),
            (["module", "render", "--card", "adlib", self.path("CUT.DSM"), self.path("o.wav")], 2,
             "--card takes sb, sb2, sbpro, sb16 or gus"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args[1:3]):
                r = run(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(self.path("o.wav")))


def mono(path):
    """A WAV file's samples, its channels averaged, on the 16-bit scale; and its rate."""
    import wave
    import numpy
    with wave.open(path) as w:
        rate, width, channels = w.getframerate(), w.getsampwidth(), w.getnchannels()
        raw = w.readframes(w.getnframes())
    values = numpy.frombuffer(raw, dtype=numpy.int16 if width == 2 else numpy.uint8).astype(float)
    if width == 1:
        values = (values - 128) * 256
    return values.reshape(-1, channels).mean(axis=1), rate


def loudness(samples, rate, step=0.05):
    import numpy
    k = int(rate * step)
    return numpy.array([numpy.sqrt(numpy.mean(samples[i:i + k] ** 2)) for i in range(0, len(samples) - k, k)])


def envelope_match(a, rate_a, b, rate_b):
    """How closely two loudness envelopes follow each other: the best correlation within 0.25 s of lag."""
    import numpy
    ea, eb = loudness(a, rate_a), loudness(b, rate_b)
    n = min(len(ea), len(eb))
    ea, eb = ea[:n], eb[:n]
    return max(numpy.corrcoef(ea[max(0, lag):n + min(0, lag)], eb[max(0, -lag):n - max(0, lag)])[0, 1]
               for lag in range(-5, 6))


def loudness_spread(a, rate_a, b, rate_b):
    """How far apart, in dB, the steadiest and the least steady tenth of the
    loudness ratio of two renders lie (the overall gain cancels; what is
    louder or softer in one of them than in the other does not)."""
    import numpy
    ea, eb = loudness(a, rate_a), loudness(b, rate_b)
    n = min(len(ea), len(eb))
    ea, eb = ea[:n], eb[:n]
    heard = (ea > ea.max() / 100) & (eb > eb.max() / 100)
    ratio = 20 * numpy.log10(eb[heard] / ea[heard])
    return numpy.percentile(ratio, 95) - numpy.percentile(ratio, 5)


def pitch(samples, rate, start, end):
    """The frequency of a held note from its upward zero crossings, measured between the first and the last."""
    import numpy
    window = samples[int(start * rate):int(end * rate)]
    window = window - window.mean()
    ups = [i + (-window[i]) / (window[i + 1] - window[i]) for i in range(len(window) - 1)
           if window[i] < 0 <= window[i + 1]]
    return (len(ups) - 1) * rate / (ups[-1] - ups[0])


class ModuleImport(unittest.TestCase):
    """Tracker modules written here byte by byte go in with module import, and
    the show's kit playing the result sounds like openmpt123 playing the
    original: the same loudness over time and the same pitch of held notes."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tool_module_import_")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def imported(self, source, *options):
        out = self.path("TEASREEL.DSM")
        r = run("module", "import", *options, source, out)
        self.assertEqual(r.returncode, 0, r.stderr)
        return out, r.stderr

    def both(self, source, seconds):
        """The original as openmpt123 renders it, and the import as the show plays it."""
        out, _ = self.imported(source)
        r = subprocess.run(["openmpt123", "--quiet", "--render", "--force", "--samplerate", "22050",
                            "--channels", "1", "--no-float", "--end-time", str(seconds), source],
                           capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        ours = self.path("ours.wav")
        r = run("module", "render", "--card", "sb16", "--rate", "22050", "--seconds", seconds, out, ours)
        self.assertEqual(r.returncode, 0, r.stderr)
        return mono(source + ".wav"), mono(ours)

    def test_sounds_like_the_original(self):
        import tracker_files as t
        lead = t.mod_sample(t.sine_cycle(32) * 8, 64, loop=(128, 128))
        drum = t.mod_sample(t.decaying_noise(3000), 24)   # heard at its own volume, 24
        mod_song = [
            {0: [(0, "C-2", 1, None, None), (1, "C-3", 2, None, None)],
             8: [(1, "C-3", 2, None, None), (0, None, 0, 0xA, 0x02)],            # slide down
             16: [(0, "E-2", 1, 0xC, 48), (1, "C-3", 2, None, None)],            # a volume of its own
             24: [(1, "C-3", 2, None, None)],
             32: [(0, "G-2", 1, None, None), (1, "C-3", 2, None, None), (2, None, 0, 0xF, 0xA0)],  # tempo 160
             40: [(0, None, 0, 0x4, 0x46), (1, "C-3", 2, None, None)],
             48: [(0, "C-3", 1, 0xA, 0x04)], 56: [(1, "C-3", 2, None, None)]},
            {0: [(0, "C-2", 1, 0xF, 3)], 32: [(0, None, 0, 0x1, 2)],              # speed 3, slide up
             48: [(0, "A-2", 1, 0xD, 0)]},                                       # break at row 48
        ]
        t.write_mod(self.path("song.mod"), [0, 1, 0], mod_song, [lead, drum])
        xm_lead = t.xm_sample([v * 250 for v in t.sine_cycle(64)] * 4, 64, loop=(128, 128), bits=16)
        xm_drum = t.xm_sample(t.decaying_noise(4000), 48)
        xm_song = [
            (96, {0: [(0, "C-4", 1, 0x10 + 40, None, None), (1, "C-5", 2, None, None, None)],   # volume column
                  12: [(1, "C-5", 2, 0x10 + 20, None, None)],
                  24: [(0, None, 0, 0x60 + 2, None, None), (1, "C-5", 2, None, None, None)],   # its slide
                  48: [(0, "G-4", 1, None, 0xA, 0x20)], 60: [(1, "C-5", 2, None, None, None)],
                  70: [(0, "off", 0, None, None, None)], 80: [(0, "E-4", 1, 0x10 + 64, None, None)],
                  90: [(1, "C-5", 2, None, None, None)]}),                                      # 96 rows: past 64
            (32, {0: [(0, "A-4", 1, None, 0xF, 4)], 16: [(0, None, 0, None, 0xA, 0x03)],
                  31: [(1, "C-5", 2, None, 0xD, 0)]}),
        ]
        t.write_xm(self.path("song.xm"), [0, 1, 0], xm_song, [xm_lead, xm_drum], bpm=140)
        # Two samples of one sound at their own volumes, 64 and 16, then at volumes the notes give.
        tone = t.sine_cycle(32) * 4
        t.write_mod(self.path("volumes.mod"), [0],
                    [{0: [(0, "C-2", 1, None, None)], 16: [(0, "C-2", 2, None, None)], 32: [(0, "C-2", 2, 0xC, 64)],
                      48: [(0, "C-2", 1, 0xC, 8)]}],
                    [t.mod_sample(tone, 64, loop=(0, 128)), t.mod_sample(tone, 16, loop=(0, 128))])
        for name, seconds in [("song.mod", 11), ("song.xm", 19), ("volumes.mod", 7)]:   # within one pass
            with self.subTest(name):
                (theirs, rate_theirs), (ours, rate_ours) = self.both(self.path(name), seconds)
                self.assertGreater(envelope_match(theirs, rate_theirs, ours, rate_ours), 0.95)
                # (the show's kit plays volume 8 a dB softer than openmpt does)
                self.assertLess(loudness_spread(theirs, rate_theirs, ours, rate_ours), 1.5)

    def test_held_notes_keep_their_pitch(self):
        import tracker_files as t
        cases = [
            # (file, module, seconds to compare in)
            ("a.mod", lambda path: t.write_mod(path, [0], [{0: [(0, "A-2", 1, None, None)]}],
                                                [t.mod_sample(t.sine_cycle(40) * 4, 64, loop=(0, 160))]), (0.5, 3.0)),
            ("fine.mod", lambda path: t.write_mod(path, [0], [{0: [(0, "E-3", 1, None, None)]}],
                                                   [t.mod_sample(t.sine_cycle(24) * 4, 50, loop=(0, 96), finetune=3)]),
             (0.5, 3.0)),
            # a slide up of 2 periods a tick for 8 rows, then held where it went
            ("slide.mod", lambda path: t.write_mod(path, [0], [{0: [(0, "C-2", 1, None, None)],
                                                              **{r: [(0, None, 0, 0x1, 2)] for r in range(1, 9)}}],
                                                   [t.mod_sample(t.sine_cycle(32) * 4, 64, loop=(0, 128))]), (1.5, 3.0)),
            ("held.xm", lambda path: t.write_xm(path, [0], [(64, {0: [(0, "D-4", 1, None, None, None)]})],
                                                 [t.xm_sample(t.sine_cycle(50) * 2, 64, loop=(0, 100),
                                                              relative_note=5, finetune=20)]), (0.5, 3.0)),
        ]
        for name, write, (start, end) in cases:
            with self.subTest(name):
                write(self.path(name))
                (theirs, rate_theirs), (ours, rate_ours) = self.both(self.path(name), 4)
                expected = pitch(theirs, rate_theirs, start, end)
                self.assertAlmostEqual(pitch(ours, rate_ours, start, end) / expected, 1.0, delta=0.003,
                                       msg="%.2f Hz in the original" % expected)

    def test_a_looped_chord_keeps_its_sound(self):
        """A loop that holds two waves repeats whole only after both: a loop
        found at either wave alone would change the sound."""
        import math
        import numpy
        import tracker_files as t
        # An attack of noise, then waves of 32 and 24 samples: together they repeat after 96.
        chord = t.decaying_noise(600) + [int(round(70 * math.sin(2 * math.pi * i / 32) + 35 * math.sin(2 * math.pi * i / 24)))
                                         for i in range(96 * 6)]
        t.write_mod(self.path("chord.mod"), [0], [{0: [(0, "C-2", 1, None, None)]}],
                    [t.mod_sample(chord, 64, loop=(600, 96 * 6))])
        (theirs, rate_theirs), (ours, rate_ours) = self.both(self.path("chord.mod"), 4)
        # Kept: the attack and a loop of whole chords (96 samples played at
        # openmpt's 8287 Hz for C-5, kept at 16726 Hz), from just after the attack.
        info = run("module", "info", self.path("TEASREEL.DSM")).stdout
        start, end = map(int, re.search(r"16726 Hz +volume 64 +loop (\d+)\.\.(\d+)", info).groups())
        self.assertLess(start, 600 * 16726 / 8287 + 400, info)
        chords = (end - start) / (96 * 16726 / 8287)
        self.assertAlmostEqual(chords, round(chords), delta=0.02)

        def spectrum(samples, rate):
            window = samples[int(1.0 * rate):int(1.0 * rate) + 8192] * numpy.hanning(8192)
            return numpy.abs(numpy.fft.rfft(window))[:8192 * 4000 // rate]   # up to 4 kHz
        a, b = spectrum(theirs, rate_theirs), spectrum(ours, rate_ours)
        self.assertGreater(numpy.corrcoef(a, b)[0, 1], 0.9)

    def test_what_is_lost_is_said_once(self):
        import tracker_files as t
        # Eight channels, the least busy of them 3 and 8; pattern loops and delays on every row.
        song = {r: [(c, "C-2", 1, None, None) for c in range(8) if c not in (2, 7) or r % 16 == 0] for r in range(0, 64, 2)}
        for r in range(1, 64, 2):
            song[r] = [(0, None, 0, 0xE, 0x60 if r % 4 == 1 else 0x61), (1, None, 0, 0xE, 0xE1)]
        song[1].append((2, None, 0, 0xF, 3))   # the speed, on a channel that is not kept: it still counts
        t.write_mod(self.path("eight.mod"), [0], [song], [t.mod_sample(t.sine_cycle(32) * 4, 64, loop=(0, 128))],
                    channels=8)
        out, said = self.imported(self.path("eight.mod"))
        self.assertIn("channels 3 and 8 of 8 (the show's music plays 6", said)
        self.assertRegex(said, r"(?m)^  32 pattern loops$")
        self.assertRegex(said, r"(?m)^  32 pattern delays$")
        self.assertEqual(said.count("not carried over"), 1)
        self.assertLess(len(said.splitlines()), 10, said)
        r = run("module", "info", out)
        self.assertIn("channels:    6\n", r.stdout)
        self.assertIn("length:      0:03.9,", r.stdout)   # a row at speed 6, 63 at speed 3
        out, said = self.imported(self.path("eight.mod"), "--channels", "8")
        self.assertNotIn("channels 3", said)
        self.assertIn("channels:    8 (the show gives the music 6 voices)", run("module", "info", out).stdout)

    def test_refusals_say_why(self):
        open(self.path("notes.txt"), "w").write("not music\n")
        out = self.path("TEASREEL.DSM")
        cases = [
            (["module", "import", self.path("notes.txt"), out], 1, "notes.txt: not a module libopenmpt reads"),
            (["module", "import", self.path("none.mod"), out], 1, "none.mod: cannot be opened"),
            (["module", "import", "--channels", "17", self.path("none.mod"), out], 2, "--channels takes 1 to 16"),
            (["module", "import", self.path("none.mod")], 2, "give the module to read and the file to write"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args[2:]):
                r = run(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(out))
                self.assertEqual(os.listdir(self.dir), ["notes.txt"], "nothing left behind")


class SimulatedShow(unittest.TestCase):
    """The simulated PC runs the show over imported pictures; its frames are
    the exported PNGs."""

    def frames(self, folder, seconds, keys=""):
        frames = os.path.join(folder, "frames")
        os.mkdir(frames)
        script = os.path.join(folder, "keys.txt")
        with open(script, "w") as f:
            f.write(keys)
        subprocess.run([SIM, "--keys", script, "--frames", frames, "--every-frame", "--raw",
                        "--max-seconds", str(seconds)], cwd=folder, capture_output=True, timeout=600)
        for name in sorted(os.listdir(frames)):
            if name.endswith(".raw"):
                with open(os.path.join(frames, name), "rb") as f:
                    data = f.read()
                yield name, data[:64000], data[64000:]

    def test_title_and_slide_shown_as_exported(self):
        folder = Folder()
        try:
            source = os.path.join(folder.path, "photo.jpg")
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc2=size=640x480", "-frames:v", "1", source], check=True)
            for name, options in (("TITLE1.DAT", []), ("00000001.DAT", ["--slide", "--dither"])):
                r = run("picture", "import", *options, source, folder.file(name))
                self.assertEqual(r.returncode, 0, r.stderr)
                r = run("picture", "export", folder.file(name), folder.file(name + ".png"))
                self.assertEqual(r.returncode, 0, r.stderr)
            expected = {}
            for name in ("TITLE1.DAT", "00000001.DAT"):
                _, pixels, palette = read_indexed(folder.file(name + ".png"))
                # The DAC holds 6-bit levels; the PNG has round(v * 255 / 63).
                levels = bytes((v * 126 + 255) // 510 for v in palette)
                expected[name] = (bytes(pixels), levels)
            # Through the titles, the animation and the first slide.
            keys = "1000 Space\n2500 Space\n"
            seen = set()
            for frame, pixels, dac in self.frames(folder.path, 14, keys):
                for name, (want_pixels, want_dac) in expected.items():
                    if dac != want_dac:
                        continue
                    if name == "TITLE1.DAT":
                        if pixels == want_pixels:
                            seen.add(name)
                    else:
                        # Everything but the caption "1 of 13", drawn in colour 255.
                        differ = [i for i in range(64000) if pixels[i] != want_pixels[i]]
                        caption = all(pixels[i] == 255 and 250 <= i % 320 < 310 and 180 <= i // 320 <= 191
                                      for i in differ)
                        if caption and len(differ) > 20:
                            seen.add(name)
            self.assertEqual(seen, {"TITLE1.DAT", "00000001.DAT"})
        finally:
            folder.remove()


class Check(unittest.TestCase):
    def check(self, folder):
        return run("check", folder.path)

    def test_the_shipped_folder_runs(self):
        folder = Folder()
        try:
            r = self.check(folder)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            for name in ["teasreel.fon", "SOUND.CFG", "BOOM.WAV", "TEASREEL.WAV", "TEASREEL.DSM", "TITLE1.DAT",
                         "TITLE2.DAT", "ANIM.DAT"] + ["%08d.DAT" % n for n in range(1, 14)] + \
                        ["INFO%d.DAT" % n for n in range(1, 6)]:
                self.assertRegex(r.stdout, r"(?m)^%s: +(used|played|shown)" % name.replace(".", r"\."))
            self.assertIn("The show would run to its end.", r.stdout)
        finally:
            folder.remove()

    def test_without_a_folder_the_installed_show_s_own_folder(self):
        home = tempfile.mkdtemp(prefix="tool_home_")
        empty = tempfile.mkdtemp(prefix="tool_empty_")
        folder = Folder()
        try:
            shutil.move(folder.path, os.path.join(home, "teasreel"))
            r = run("check", cwd=empty, env=dict(os.environ, XDG_DATA_HOME=home))
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn("checking the show's own folder %s/teasreel" % home, r.stdout)
            # A folder with the show's files is checked as it is.
            r = run("check", cwd=os.path.join(home, "teasreel"), env=dict(os.environ, XDG_DATA_HOME=empty))
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertNotIn("checking the show's own folder", r.stdout)
            # Before the show's first start there is no folder of its own: the
            # installed files it is made from are checked, and nothing is made.
            fresh = os.path.join(empty, "data")
            r = run("check", cwd=empty, env=dict(os.environ, XDG_DATA_HOME=fresh))
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn("checking the installed files in %s" % os.path.realpath(DIST), r.stdout)
            self.assertRegex(r.stdout, r"(?m)^TITLE1\.DAT: +shown")
            self.assertFalse(os.path.exists(fresh))
        finally:
            shutil.rmtree(home, ignore_errors=True)
            shutil.rmtree(empty, ignore_errors=True)

    def test_each_broken_file_as_the_show_takes_it(self):
        def write(name, data):
            return lambda folder: open(folder.file(name), "wb").write(data)

        def remove(name):
            return lambda folder: os.remove(folder.file(name))

        def cut(name, keep):
            def do(folder):
                with open(folder.file(name), "rb") as f:
                    data = f.read()
                with open(folder.file(name), "wb") as f:
                    f.write(data[:keep])
            return do

        def rename(name, to):
            return lambda folder: os.rename(folder.file(name), folder.file(to))

        def stereo_wav(folder):
            data = b"\x80" * 200
            head = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack(
                "<IHHIIHH", 16, 1, 2, 11025, 22050, 2, 8) + b"data" + struct.pack("<I", len(data))
            open(folder.file("BOOM.WAV"), "wb").write(head + data)

        def huge_glyph(folder):
            with open(folder.file("teasreel.fon"), "rb") as f:
                data = bytearray(f.read())
            data[6 + ord("W")] = 20   # width 20, height 7: (21 * 8) > 128
            open(folder.file("teasreel.fon"), "wb").write(bytes(data))

        def fifo(name):
            def do(folder):
                os.remove(folder.file(name))
                os.mkfifo(folder.file(name))
            return do

        def font_byte(offset, value):
            def do(folder):
                with open(folder.file("teasreel.fon"), "rb") as f:
                    data = bytearray(f.read())
                data[offset] = value
                open(folder.file("teasreel.fon"), "wb").write(bytes(data))
            return do

        def fast_wav(folder):
            data = bytes(range(256)) * 4
            head = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack(
                "<IHHIIHH", 16, 1, 1, 96000, 96000, 1, 8) + b"data" + struct.pack("<I", len(data))
            open(folder.file("BOOM.WAV"), "wb").write(head + data)

        def several(*changes):
            def do(folder):
                for change in changes:
                    change(folder)
            return do

        widths = 6   # the font header's widths start at byte 6
        cases = [
            # what is broken, status, the file's line, a further text
            (fifo("TITLE2.DAT"), 1, r"TITLE2\.DAT: +refused: a FIFO, not a plain file",
             "The show would wait for ever: TITLE2.DAT is a FIFO"),
            (fifo("TEASREEL.DSM"), 1, r"TEASREEL\.DSM: +refused: a FIFO", "The show would wait for ever"),
            (fast_wav, 0, r"BOOM\.WAV: +played: 1024 samples at 30464 Hz",
             "its header says 96000 Hz; the show keeps 16 bits of that and plays it at 30464 Hz"),
            (font_byte(widths + ord("1"), 12), 0, r"teasreel\.fon: +used",
             'the caption\'s number runs into "of 13" (it ends past x 269) for slide 10, 11, 12, 13'),
            (several(font_byte(widths + ord("e"), 0), font_byte(widths + ord("E"), 0)), 0, r"teasreel\.fon: +used",
             "no glyph for 'e'"),
            (several(remove("00000005.DAT"), huge_glyph), 0, r"teasreel\.fon: +refused",
             "The show would run to its end, but: teasreel.fon refused: no text at all; "
             "00000005.DAT missing: slide 5 shows the picture before it again."),
            (remove("SOUND.CFG"), 1, r"SOUND\.CFG: +missing", "Please run SETUP.EXE to configure sound."),
            (cut("SOUND.CFG", 7), 1, r"SOUND\.CFG: +refused: shorter than 8 bytes", "Please run SETUP.EXE"),
            (stereo_wav, 1, r'BOOM\.WAV: +refused: "Invalid file format\."', "ends with status 1"),
            (cut("TEASREEL.WAV", 40), 1, r'TEASREEL\.WAV: +refused: "File damaged\."', "ends with status 1"),
            # Two broken files: the verdict names the one the show stops at, the first it reads.
            (several(stereo_wav, cut("TEASREEL.WAV", 40)), 1, r'TEASREEL\.WAV: +refused: "File damaged\."',
             'The show would stop: BOOM.WAV: the show prints "Invalid file format."'),
            (remove("TEASREEL.DSM"), 1, r'TEASREEL\.DSM: +refused: "File not found\."', "ends with status 1"),
            (write("TEASREEL.DSM", b"M.K." * 400), 1, r'TEASREEL\.DSM: +refused: "Invalid file format\."',
             "teasreel-tool module import makes one from a MOD, S3M, XM, IT"),
            (cut("TEASREEL.DSM", 3000), 1, r'TEASREEL\.DSM: +refused: "File damaged\."', "ends with status 1"),
            (rename("TEASREEL.DSM", "teasreel.dsm"), 1, r'TEASREEL\.DSM: +refused: "File not found\."',
             'there is a "teasreel.dsm"'),
            (remove("TITLE1.DAT"), 0, r"TITLE1\.DAT: +missing: the show shows a black screen", ""),
            (write("00000004.DAT", b"GIF87a" + bytes(900)), 0,
             r'00000004\.DAT: +refused \(a plain GIF file.*previous picture', ""),
            (cut("00000005.DAT", 5000), 0, r"00000005\.DAT: +shown", "the rest of the screen keeps the previous"),
            (remove("ANIM.DAT"), 0, r"ANIM\.DAT: +missing: the show shows a black screen", ""),
            (cut("ANIM.DAT", 20000), 0, r"ANIM\.DAT: +played", "playback stops early"),
            (remove("teasreel.fon"), 0, r"teasreel\.fon: +missing: the show runs without any text", ""),
            (huge_glyph, 0, r"teasreel\.fon: +refused \(glyph 'W' \(87\) is 20x7 pixels", "without any text"),
        ]
        for index, (breaking, status, line, text) in enumerate(cases):
            with self.subTest(case=index, line=line):
                folder = Folder()
                try:
                    breaking(folder)
                    r = self.check(folder)
                    self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                    self.assertRegex(r.stdout, "(?m)^" + line)
                    self.assertIn(text, r.stdout)
                    self.assertRegex(r.stdout.splitlines()[-1],
                                     "^The show would (stop|wait for ever)" if status else "^The show would run to its end")
                finally:
                    folder.remove()


class ShowFolderLinks(unittest.TestCase):
    """The installed show's own folder holds links to the installed, read-only
    files: an import there must replace the link with a file of the user's own
    and leave the installed file as it was (root could write through it)."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tool_links_")
        self.installed = os.path.join(self.dir, "installed")
        self.own = os.path.join(self.dir, "own")
        os.mkdir(self.installed)
        os.mkdir(self.own)

    def tearDown(self):
        for root, dirs, files in os.walk(self.dir):
            for name in dirs + files:
                path = os.path.join(root, name)
                if not os.path.islink(path):
                    os.chmod(path, 0o755)
        shutil.rmtree(self.dir, ignore_errors=True)

    def source(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_imports_replace_the_link_and_leave_the_installed_file(self):
        picture = os.path.join(self.dir, "photo.png")
        Image.new("RGB", (640, 480), (200, 80, 30)).save(picture)
        frames = []
        for k in range(2):
            frame = os.path.join(self.dir, "frame%d.png" % k)
            indexed_png(frame, [(x + k) % 4 for y in range(200) for x in range(320)],
                        [to8(v) for v in (0, 0, 0, 63, 0, 0, 0, 63, 0, 0, 0, 63)])
            frames.append(frame)
        samples = struct.pack("<%dh" % 2000, *[(i * 300) % 20000 - 10000 for i in range(2000)])
        wav = self.source("tone.wav", b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVEfmt " +
                          struct.pack("<IHHIIHH", 16, 1, 1, 11025, 22050, 2, 16) + b"data" +
                          struct.pack("<I", len(samples)) + samples)
        glyph = "STARTCHAR A\nENCODING 65\nSWIDTH 600 0\nDWIDTH 6 0\nBBX 4 4 0 0\nBITMAP\n60\n90\nF0\n90\nENDCHAR\n"
        bdf = self.source("font.bdf", ("STARTFONT 2.1\nFONT -test-links-medium-r-normal--8-80-75-75-c-60-iso10646-1\n"
                                       "SIZE 8 75 75\nFONTBOUNDINGBOX 6 8 0 -2\nSTARTPROPERTIES 2\nFONT_ASCENT 6\n"
                                       "FONT_DESCENT 2\nENDPROPERTIES\nCHARS 1\n" + glyph + "ENDFONT\n").encode())
        import tracker_files
        music = os.path.join(self.dir, "song.mod")
        tracker_files.write_mod(music, [0], [{0: [(0, "C-2", 1, None, None)]}],
                                [tracker_files.mod_sample(tracker_files.sine_cycle(32), 64, loop=(0, 32))])
        cases = [("00000003.DAT", ["picture", "import", "--slide", picture]),
                 ("TITLE1.DAT", ["picture", "import", picture]),
                 ("TEASREEL.DSM", ["module", "import", music]),
                 ("ANIM.DAT", ["anim", "import"] + frames),
                 ("TEASREEL.WAV", ["sound", "import", wav]),
                 ("teasreel.fon", ["font", "import", bdf])]
        for name, command in cases:
            with self.subTest(name):
                target = os.path.join(self.installed, name)
                shutil.copy(os.path.join(DIST, name), target)
                os.chmod(target, 0o444)
                with open(target, "rb") as f:
                    before = f.read()
                link = os.path.join(self.own, name)
                os.symlink(target, link)
                r = run(*command, name, cwd=self.own)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(target, "rb") as f:
                    self.assertTrue(f.read() == before, "the installed file was written through the link")
                self.assertFalse(os.path.islink(link))
                self.assertNotEqual(os.path.getsize(link), 0)
                self.assertEqual(sorted(os.listdir(self.own)), sorted(n for n, _ in cases[:cases.index((name, command)) + 1]))

    def test_imports_write_under_names_nobody_can_plant(self):
        """A link planted where an import would write its new file first (the
        old fixed NAME.tmp) is left alone, and so is the user's file it leads to."""
        victim = os.path.join(self.dir, "letter.txt")
        open(victim, "w").write("my own file\n")
        picture = os.path.join(self.dir, "photo.png")
        Image.new("RGB", (320, 200), (10, 200, 30)).save(picture)
        samples = struct.pack("<%dh" % 2000, *[(i * 300) % 20000 - 10000 for i in range(2000)])
        wav = self.source("tone.wav", b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVEfmt " +
                          struct.pack("<IHHIIHH", 16, 1, 1, 11025, 22050, 2, 16) + b"data" +
                          struct.pack("<I", len(samples)) + samples)
        for name, command in [("TITLE1.DAT", ["picture", "import", picture]), ("BOOM.WAV", ["sound", "import", wav]),
                              ("ANIM.DAT", ["anim", "import", picture])]:
            with self.subTest(name):
                planted = os.path.join(self.own, name + ".tmp")
                os.symlink(victim, planted)
                r = run(*command, name, cwd=self.own)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(open(victim).read(), "my own file\n")
                self.assertTrue(os.path.islink(planted))
                os.remove(planted)
        self.assertEqual(sorted(os.listdir(self.own)), ["ANIM.DAT", "BOOM.WAV", "TITLE1.DAT"], "no new file left behind")


GROUPS = {"picture": [Picture, SimulatedShow], "anim": [Anim], "sound": [Sound], "module": [Module],
          "module_import": [ModuleImport],
          "check": [Check], "links": [ShowFolderLinks]}

if __name__ == "__main__":
    group, TOOL, SIM, DIST = sys.argv[1:5]
    suite = unittest.TestSuite()
    for case in GROUPS[group]:
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(case))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
