#!/usr/bin/python3
"""teasreel-record: the video files it writes, checked with ffprobe and
ffmpeg against what teasreel-sim shows and plays with the same keys.

usage: test_record.py RECORD SIM DIST
"""
import bisect
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

import numpy

RECORD = SIM = DIST = None
RATE_NUM, RATE_DEN = 25175000, 800 * 449
FRAME_S = RATE_DEN / RATE_NUM
TEXT_S = 5  # the closing text screen after a show that ends in text mode


def lut8(dac):
    """The 8-bit colours of a 6-bit DAC, as round(v * 255 / 63)."""
    six = numpy.frombuffer(dac, dtype=numpy.uint8).reshape(256, 3).astype(numpy.uint32) & 0x3F
    return ((six * 255 + 31) // 63).astype(numpy.uint8)


def picture_of_raw(raw):
    """A teasreel-sim .raw frame (indices, DAC) as 200x320x3 RGB."""
    indices = numpy.frombuffer(raw[:64000], dtype=numpy.uint8).reshape(200, 320)
    return lut8(raw[64000:64768])[indices]


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                          "stream=codec_type,codec_name,width,height,pix_fmt,sample_aspect_ratio,"
                          "display_aspect_ratio,r_frame_rate,sample_rate,channels:format=duration",
                          "-of", "default=noprint_wrappers=0", path],
                         capture_output=True, text=True, check=True).stdout
    streams, fmt = [], {}
    for block in re.findall(r"\[STREAM\](.*?)\[/STREAM\]", out, re.S):
        streams.append(dict(line.split("=", 1) for line in block.strip().splitlines()))
    for block in re.findall(r"\[FORMAT\](.*?)\[/FORMAT\]", out, re.S):
        fmt = dict(line.split("=", 1) for line in block.strip().splitlines())
    return {s["codec_type"]: s for s in streams}, fmt


def decoded_frames(path, width, height, pix_fmt="rgb24"):
    """Every video frame of a file, one array at a time (no frame is dropped
    or repeated: -fps_mode passthrough)."""
    proc = subprocess.Popen(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-fps_mode", "passthrough",
                             "-f", "rawvideo", "-pix_fmt", pix_fmt, "-"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    size = width * height * 3
    try:
        while True:
            data = proc.stdout.read(size)
            if len(data) < size:
                break
            yield numpy.frombuffer(data, dtype=numpy.uint8).reshape(height, width, 3)
    finally:
        proc.stdout.close()
        proc.wait()


def frame_times(path):
    """The presentation time of each video frame, in the order ffmpeg gives them."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "frame=pts_time",
                          "-of", "csv=p=0", path], capture_output=True, text=True, check=True).stdout
    return [float(line.split(",")[0]) for line in out.split() if line.split(",")[0]]


def pictures_at(path, width, height, times):
    """The picture the video shows at each of the given times (in seconds):
    the last frame that starts at or before it (half a millisecond given for
    Matroska's whole milliseconds)."""
    starts = frame_times(path)
    wanted = {}
    for t in times:
        wanted.setdefault(bisect.bisect_right(starts, t + 0.0006) - 1, []).append(t)
    found = {}
    for number, picture in enumerate(decoded_frames(path, width, height)):
        for t in wanted.get(number, []):
            found[t] = picture
        if len(found) == len(times):
            break
    return [found.get(t) for t in times]


def decoded_samples(path):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "s16le", "-"],
                          capture_output=True, check=True).stdout


def sound_cfg_rate(folder):
    with open(os.path.join(folder, "SOUND.CFG"), "rb") as f:
        return struct.unpack("<BBHBBH", f.read(8))[5]


class Folder:
    """A copy of the dist folder to run in (the programs write nothing there)."""

    def __init__(self, sound_cfg=None):
        self.path = tempfile.mkdtemp(prefix="record_test_")
        for name in os.listdir(DIST):
            if not name.endswith("-sim") and name != "teasreel-record" and name != "SOUND.CFG":
                os.symlink(os.path.join(DIST, name), os.path.join(self.path, name))
        if sound_cfg is None:
            shutil.copy(os.path.join(DIST, "SOUND.CFG"), self.path)
        else:
            with open(os.path.join(self.path, "SOUND.CFG"), "wb") as f:
                f.write(sound_cfg)

    def join(self, name):
        return os.path.join(self.path, name)

    def record(self, *args, check=True):
        result = subprocess.run([RECORD, *args], cwd=self.path, capture_output=True, text=True, timeout=900)
        if check:
            assert result.returncode == 0, result.stderr
        return result

    def sim(self, *args):
        return subprocess.run([SIM, *args], cwd=self.path, capture_output=True, text=True, timeout=900)

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


def sim_log(path):
    """(seconds, frame, event) of each line of a teasreel-sim log."""
    events = []
    with open(path) as f:
        for line in f:
            m = re.match(r"\s*(\d+)\.(\d+) s\s+frame\s+(\d+)\s+(.*)", line)
            if m:
                events.append((int(m.group(1)) + int(m.group(2)) / 1e6, int(m.group(3)), m.group(4)))
    return events


def write_indexed_png(path, indices, palette):
    """An 8-bit indexed PNG (320x200) from a 200x320 array and 256 RGB triples."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + bytes(row) for row in indices.astype(numpy.uint8))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 320, 200, 8, 3, 0, 0, 0)) +
                chunk(b"PLTE", bytes(palette)) + chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b""))


def make_animation(folder, frames):
    """A user's title animation of `frames` frames (a square crossing the
    screen), made with teasreel-tool anim import, as the folder's ANIM.DAT."""
    pictures = os.path.join(folder.path, "frames")
    os.mkdir(pictures)
    palette = [v for i in range(256) for v in (i, 255 - i, (i * 7) % 256)]
    names = []
    for n in range(frames):
        picture = numpy.zeros((200, 320), dtype=numpy.uint8)
        x = 10 + n * 280 // max(frames - 1, 1)
        picture[80:120, x:x + 30] = 1 + n % 255
        names.append(os.path.join(pictures, "f%04d.png" % n))
        write_indexed_png(names[-1], picture, palette)
    os.unlink(folder.join("ANIM.DAT"))
    subprocess.run([os.path.join(DIST, "teasreel-tool"), "anim", "import", *names, folder.join("ANIM.DAT")],
                   check=True, capture_output=True)


def fnv1a_low(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return "%08x" % (h & 0xFFFFFFFF)


PICTURES = ["TITLE1.DAT", "TITLE2.DAT"] + ["%08d.DAT" % n for n in range(1, 14)]


def pictures_shown(events):
    """(seconds, name) of each picture faded in, known by its colours: the
    last load of a fade-in is the picture file's colour table in 6 bits."""
    known = {}
    for name in PICTURES:
        with open(os.path.join(DIST, name), "rb") as f:
            known[fnv1a_low(bytes(v >> 2 for v in f.read()[13:13 + 768]))] = name
    shown = []
    for seconds, _, event in events:
        m = re.search(r"hash ([0-9A-F]{8})", event)
        if event.startswith("dac block 0+256") and m and m.group(1).lower() in known:
            shown.append((seconds, known[m.group(1).lower()]))
    return shown


class LosslessWholeShow(unittest.TestCase):
    """The default recording to .mkv against teasreel-sim with the same keys."""

    @classmethod
    def setUpClass(cls):
        cls.folder = Folder()
        cls.keys = cls.folder.join("keys.txt")
        with open(cls.keys, "w") as f:
            f.write(cls.folder.record("--default-keys").stdout)
        cls.video = cls.folder.join("show.mkv")
        cls.result = cls.folder.record(cls.video)
        # The sim's run: its log, sound and the frames of each fade step.
        log = cls.folder.join("sim.log")
        cls.wav = cls.folder.join("sim.wav")
        run = cls.folder.sim("--keys", cls.keys, "--log", log, "--audio", cls.wav)
        assert run.returncode == 0, run.stderr
        cls.events = sim_log(log)
        cls.end_s = cls.events[-1][0]
        # A load made just after a retrace: its time is that retrace's, so the
        # frame the sim writes for it has a known time.
        cls.timed = {}
        for seconds, frame, event in cls.events:
            if event.startswith("dac "):
                boundary = seconds / FRAME_S
                if abs(boundary - round(boundary)) < 1e-6 / FRAME_S * 1.5 and frame not in cls.timed:
                    cls.timed[frame] = round(boundary)
        frames = cls.folder.join("frames")
        args = ["--keys", cls.keys, "--frames", frames, "--raw"]
        for frame in cls.timed:
            args += ["--frame", str(frame)]
        run = cls.folder.sim(*args)
        assert run.returncode == 0, run.stderr
        cls.sim_frames = {}
        for frame in cls.timed:
            with open(os.path.join(frames, "frame_%06d.raw" % frame), "rb") as f:
                cls.sim_frames[frame] = picture_of_raw(f.read())

    @classmethod
    def tearDownClass(cls):
        cls.folder.close()

    def test_streams_and_length(self):
        streams, fmt = probe(self.video)
        v, a = streams["video"], streams["audio"]
        # Lossless H.264 keeps RGB as planes: green, blue, red.
        self.assertEqual((v["codec_name"], v["pix_fmt"], v["width"], v["height"]), ("h264", "gbrp", "320", "200"))
        self.assertEqual((v["sample_aspect_ratio"], v["display_aspect_ratio"]), ("5:6", "4:3"))
        # Matroska keeps a frame's duration in whole nanoseconds: 14268124 ns
        num, den = (int(x) for x in v["r_frame_rate"].split("/"))
        self.assertAlmostEqual(num / den, RATE_NUM / RATE_DEN, delta=1e-4)
        self.assertEqual(a["codec_name"], "flac")
        self.assertEqual(int(a["sample_rate"]), sound_cfg_rate(self.folder.path))
        # The show ends after the last info page, at the sim's end time, in
        # text mode: its screen follows for TEXT_S (black in the lossless file).
        self.assertGreater(self.end_s, 60)
        self.assertAlmostEqual(float(fmt["duration"]), self.end_s + TEXT_S, delta=FRAME_S)
        self.assertEqual(self.result.returncode, 0)
        self.assertFalse([n for n in os.listdir(self.folder.path) if n.startswith(".show.mkv")], "temporary file left")

    def test_default_keys_show_the_whole_show(self):
        # A picture is known by its colours: the last load of its fade-in is
        # the picture file's colour table in 6 bits.
        def fnv1a(data):
            h = 0xCBF29CE484222325
            for b in data:
                h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
            return "%08x" % (h & 0xFFFFFFFF)
        names = ["TITLE1.DAT", "TITLE2.DAT"] + ["%08d.DAT" % n for n in range(1, 14)]
        known = {}
        for name in names:
            with open(os.path.join(DIST, name), "rb") as f:
                known[fnv1a(bytes(v >> 2 for v in f.read()[13:13 + 768]))] = name
        shown = []
        for seconds, _, event in self.events:
            m = re.search(r"hash ([0-9A-F]{8})", event)
            if event.startswith("dac block 0+256") and m and m.group(1).lower() in known:
                shown.append((seconds, known[m.group(1).lower()]))
        esc = next(s for s, _, e in self.events if e == "key read (console) 1Bh")
        # the titles, then the thirteen pictures once, Esc while the last is shown
        self.assertEqual([n for _, n in shown], names)
        self.assertGreater(esc, shown[-1][0])
        keys = [e for _, _, e in self.events if e.startswith("key read")]
        self.assertEqual(keys[1:], ["key read (console) 20h ' '"] * 5)  # each info page, then the end
        self.assertEqual(self.events[-1][2], "exit status 0")

    def test_frames_are_the_sims_at_their_times(self):
        self.assertGreater(len(self.timed), 300)
        order = sorted(self.timed)
        pictures = pictures_at(self.video, 320, 200, [self.timed[f] * FRAME_S for f in order])
        for frame, picture in zip(order, pictures):
            self.assertIsNotNone(picture, "no picture at sim frame %d" % frame)
            self.assertTrue(numpy.array_equal(picture, self.sim_frames[frame]),
                            "the video at retrace %d is not sim frame %d" % (self.timed[frame], frame))
        # Only frames that change are in the file, each at its retrace's time
        # (Matroska keeps whole milliseconds): far fewer than the retraces.
        times = frame_times(self.video)
        retraces = int(self.end_s / FRAME_S) + 1
        self.assertLess(len(times), retraces * 0.8)
        self.assertEqual(times[0], 0)
        late = [t for t in times if abs(t / FRAME_S - round(t / FRAME_S)) * FRAME_S > 0.0006]
        self.assertFalse(late[:5])
        self.assertEqual(times, sorted(times))

    def test_sound_is_the_sims_recording(self):
        with open(self.wav, "rb") as f:
            wav = f.read()
        self.assertEqual(struct.unpack("<H", wav[22:24])[0], 1)
        self.assertEqual(struct.unpack("<H", wav[34:36])[0], 8)
        data = wav[44:]
        expected = numpy.frombuffer(data, dtype=numpy.uint8).astype(numpy.int16) - 128 << 8
        got = numpy.frombuffer(decoded_samples(self.video), dtype=numpy.int16)
        first_got = int(numpy.flatnonzero(got)[0])
        first_expected = int(numpy.flatnonzero(expected)[0])
        offset = first_got - first_expected
        rate = sound_cfg_rate(self.folder.path)
        self.assertEqual(offset, 0)  # both start at time 0, sample for sample
        self.assertTrue(numpy.array_equal(got[offset:offset + len(expected)], expected))
        self.assertFalse(got[:offset].any())
        self.assertFalse(got[offset + len(expected):].any())
        self.assertAlmostEqual(len(got) / rate, self.end_s + TEXT_S, delta=FRAME_S)
        # In time: each block sounds from the tick that mixed it, so the sound
        # ends within a tick (10 ms) after the kit stops, which is just
        # before the switch to text mode.
        stopped = [t for t, _, e in self.events if e.startswith("mode 03h")][0]
        sound_end = (offset + len(expected)) / rate
        self.assertGreater(sound_end, stopped - 1 / rate)
        self.assertLessEqual(sound_end, stopped + 0.010 + 1 / rate)

    def test_parts_make_the_same_video_as_one_piece(self):
        # Encoded in parts side by side or in one piece, the lossless video
        # has the same frames at the same times; the parts start with key
        # frames of their own.
        def frames_of(video):
            key_frames = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                         "packet=flags", "-of", "csv=p=0", video],
                                        capture_output=True, text=True, check=True).stdout.count("K")
            return frame_times(video), list(decoded_frames(video, 320, 200)), key_frames
        whole = self.folder.join("whole.mkv")
        self.folder.record("-q", "--jobs", "1", whole)
        in_parts = self.folder.join("parts.mkv")
        self.folder.record("-q", "--jobs", "3", in_parts)
        times, pictures, keys = frames_of(whole)
        part_times, part_pictures, part_keys = frames_of(in_parts)
        self.assertEqual(part_times, times)
        self.assertEqual(len(part_pictures), len(pictures))
        for n, (a, b) in enumerate(zip(part_pictures, pictures)):
            self.assertTrue(numpy.array_equal(a, b), "frame %d at %.4f s differs" % (n, times[n]))
        self.assertGreater(part_keys, keys + 3)  # nine parts (each one's key frames every 250 from its start)

    def reference(self, times):
        """The lossless recording's pictures at those times (checked against the sim above)."""
        return pictures_at(self.video, 320, 200, times)

    def test_fps_60_shows_the_picture_on_screen_at_each_frame_time(self):
        video = self.folder.join("sixty.mkv")
        self.folder.record("--fps", "60", "--duration", "4", video)
        streams, fmt = probe(video)
        self.assertEqual(streams["video"]["r_frame_rate"], "60/1")
        self.assertAlmostEqual(float(fmt["duration"]), 4, delta=1 / 60 + 0.001)
        # the picture on screen at j / 60 s: that of the last retrace at or before it
        native = self.reference([(j * RATE_NUM // (60 * RATE_DEN)) * FRAME_S for j in range(4 * 60 + 1)])
        count = 0
        for j, picture in enumerate(decoded_frames(video, 320, 200)):
            count += 1
            self.assertTrue(numpy.array_equal(picture, native[j]), "frame %d at 60 fps" % j)
        self.assertIn(count, (4 * 60, 4 * 60 + 1))

    def test_mp4_is_h264_at_1600x1200_with_sharp_pixels(self):
        video = self.folder.join("show.mp4")
        self.folder.record("--duration", "3", video)
        streams, fmt = probe(video)
        v, a = streams["video"], streams["audio"]
        self.assertEqual((v["codec_name"], v["pix_fmt"], v["width"], v["height"]), ("h264", "yuv420p", "1600", "1200"))
        self.assertEqual((v["sample_aspect_ratio"], v["display_aspect_ratio"]), ("1:1", "4:3"))
        num, den = (int(x) for x in v["r_frame_rate"].split("/"))
        self.assertEqual(num * RATE_DEN, den * RATE_NUM)  # exactly 25175000 / (800 x 449)
        self.assertEqual(a["codec_name"], "aac")
        self.assertEqual(int(a["sample_rate"]), sound_cfg_rate(self.folder.path))
        self.assertAlmostEqual(float(fmt["duration"]), 3, delta=FRAME_S)
        # At every instant the screen's picture, each VGA pixel a 5x6 block:
        # the first title picture fully shown, and steps of its fade-in.
        times = [round(t / FRAME_S) * FRAME_S for t in (1.5, 0.05, 0.1, 2.9)]
        for t, got, native in zip(times, pictures_at(video, 1600, 1200, times), self.reference(times)):
            expected = numpy.repeat(numpy.repeat(native, 6, axis=0), 5, axis=1).astype(int)
            diff = numpy.abs(got.astype(int) - expected)
            self.assertLess(diff.mean(), 3.0, "at %.3f s" % t)
            self.assertLess(numpy.percentile(diff, 99), 20, "at %.3f s" % t)
        self.assertLess(len(frame_times(video)), 3 / FRAME_S * 0.8)  # only the frames that change

    def test_mp4_info_page_stars_move_at_every_instant(self):
        # Only the rows that change are converted again: where the stars
        # moved between two instants, the .mp4 shows them where they are now.
        video = self.folder.join("stars.mp4")
        self.folder.record("--duration", "45", video)
        times = [round(t / FRAME_S) * FRAME_S for t in (43.0, 43.3, 43.6, 44.5)]
        got = pictures_at(video, 1600, 1200, times)
        native = [numpy.repeat(numpy.repeat(n, 6, axis=0), 5, axis=1).astype(int) for n in self.reference(times)]
        for j in range(1, len(times)):
            moved = numpy.any(native[j] != native[0], axis=2)
            self.assertGreater(moved.sum(), 1000)  # the stars did move
            diff = numpy.abs(got[j].astype(int) - native[j])
            self.assertLess(diff[moved].mean(), 12, "at %.3f s" % times[j])
            self.assertLess(diff.mean(), 3.0, "at %.3f s" % times[j])

    def test_mp4_crf_0_is_lossless(self):
        video = self.folder.join("lossless.mp4")
        self.folder.record("--crf", "0", "--duration", "3", video)
        times = [n * FRAME_S for n in range(0, int(3 / FRAME_S), 7)]
        for t, got, native in zip(times, pictures_at(video, 1600, 1200, times), self.reference(times)):
            expected = numpy.repeat(numpy.repeat(native, 6, axis=0), 5, axis=1)
            self.assertTrue(numpy.array_equal(got, expected), "at %.3f s" % t)


class ShowsOfAnyLength(unittest.TestCase):
    """The default keys follow the show: with a user's longer or shorter title
    animation the recording is still one whole show; keys at fixed times that
    miss the end make a run that fails instead of an hour of video."""

    OLD_FIXED_KEYS = "40750 Esc\n46000 Space\n51000 Space\n56000 Space\n61000 Space\n66000 Space\n"

    def whole_show(self, folder):
        log = folder.join("whole.log")
        run = folder.sim("--whole-show", "--log", log)
        self.assertEqual(run.returncode, 0, run.stderr)
        events = sim_log(log)
        shown = pictures_shown(events)
        self.assertEqual([n for _, n in shown], PICTURES)
        keys = [(t, e) for t, _, e in events if e.startswith("key read")]
        self.assertEqual([e for _, e in keys], ["key read (console) 1Bh"] + ["key read (console) 20h ' '"] * 5)
        self.assertGreater(keys[0][0], shown[-1][0])  # Esc while the last picture is shown
        self.assertEqual(events[-1][2], "exit status 0")
        return events[-1][0]

    def test_table(self):
        for frames in (200, 40):
            with self.subTest(frames=frames):
                folder = Folder()
                try:
                    make_animation(folder, frames)
                    end_s = self.whole_show(folder)
                    result = folder.record("-q", "show.mkv", check=False)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    _, fmt = probe(folder.join("show.mkv"))
                    self.assertAlmostEqual(float(fmt["duration"]), end_s + TEXT_S, delta=FRAME_S)
                    # The keys of the previous build, at fixed times, miss this
                    # show: the longer animation has its Esc land in a fade (the
                    # show never ends: a failure that says so, and no video),
                    # the shorter one shows slide 1 again.
                    with open(folder.join("old.txt"), "w") as f:
                        f.write(self.OLD_FIXED_KEYS)
                    run = folder.sim("--keys", "old.txt", "--log", folder.join("old.log"), "--max-seconds", "300")
                    shown = [n for _, n in pictures_shown(sim_log(folder.join("old.log")))]
                    self.assertNotEqual(shown, PICTURES)
                    if frames == 200:
                        self.assertEqual(run.returncode, 124)
                        result = folder.record("--keys", "old.txt", "--max-seconds", "300", "old.mkv", check=False)
                        self.assertEqual(result.returncode, 1, result.stderr)
                        self.assertIn("still running after --max-seconds 300", result.stderr)
                        self.assertIn("the last moment reached: slide ", result.stderr)
                        self.assertFalse([n for n in os.listdir(folder.path) if "old.mkv" in n])
                    else:
                        self.assertEqual(shown[:16], PICTURES + ["00000001.DAT"])
                finally:
                    folder.close()


def wav_as_s16(path):
    """A WAV file's samples as signed 16-bit (8-bit: (v - 128) << 8), with its rate and channels."""
    with open(path, "rb") as f:
        wav = f.read()
    channels, rate = struct.unpack("<HI", wav[22:28])
    bits = struct.unpack("<H", wav[34:36])[0]
    data = wav[44:]
    if bits == 8:
        return (numpy.frombuffer(data, dtype=numpy.uint8).astype(numpy.int16) - 128) << 8, rate, channels
    return numpy.frombuffer(data, dtype=numpy.int16), rate, channels


class ClosingTextAtTheEnd(unittest.TestCase):
    """The .mp4 of a show that ends in text mode ends with that screen for
    TEXT_S: the simulated PC's closing text cells as the display unit draws
    them at 1600x1200, in either look."""

    def test_mp4_ends_with_the_closing_text_in_each_look(self):
        render = os.environ["DISPLAY_RENDER"]
        folder = Folder()
        try:
            cells = folder.join("cells.bin")
            log = folder.join("sim.log")
            run = folder.sim("--whole-show", "--text-cells", cells, "--log", log)
            self.assertEqual(run.returncode, 0, run.stderr)
            end_s = sim_log(log)[-1][0]
            for look, worst_mean in (("sharp", 1.0), ("crt", 2.0)):
                with self.subTest(look=look):
                    video = folder.join(look + ".mp4")
                    folder.record("-q", "--fps", "5", "--look", look, video)
                    _, fmt = probe(video)
                    self.assertAlmostEqual(float(fmt["duration"]), end_s + TEXT_S, delta=0.2 + FRAME_S)
                    expected_path = folder.join(look + ".rgb")
                    subprocess.run([render, look, "1600x1200", cells, expected_path], check=True)
                    with open(expected_path, "rb") as f:
                        expected = numpy.frombuffer(f.read(), numpy.uint8).reshape(1200, 1600, 3).astype(int)
                    before, last = pictures_at(video, 1600, 1200, [end_s - 0.5, end_s + TEXT_S - 0.3])
                    self.assertIsNotNone(last)
                    lit = expected.max(axis=2) > 100  # the text's pixels
                    self.assertGreater(int(lit.sum()), 20000, "the closing text draws nothing")
                    diff = numpy.abs(last.astype(int) - expected)
                    self.assertLess(float(diff.mean()), worst_mean, "the video's end is not the closing text screen")
                    self.assertLess(float(diff[lit].mean()), worst_mean * 4, "the closing text is not where it should be")
                    self.assertLess(float(before[lit].mean()), 30, "the text was on screen before the show ended")
        finally:
            folder.close()


class LosslessSoundOfEachOutput(unittest.TestCase):
    """The .mkv's FLAC holds the kit's samples unchanged for each kind of
    output: 8-bit stereo, 16-bit stereo, the Ultrasound's 44100 Hz."""

    def test_table(self):
        cases = [(3, 22050, 22050, 2), (4, 44100, 44100, 2), (5, 8000, 44100, 2), (4, 12000, 12000, 2)]
        for card, rate, heard_rate, channels in cases:
            with self.subTest(card=card, rate=rate):
                folder = Folder(struct.pack("<BBHBBH", card, 0, 0x220, 5, 1, rate))
                try:
                    video = folder.join("s.mkv")
                    folder.record("--duration", "14", video)
                    folder.sim("--max-seconds", "14", "--audio", folder.join("s.wav"))
                    expected, wav_rate, wav_channels = wav_as_s16(folder.join("s.wav"))
                    self.assertEqual((wav_rate, wav_channels), (heard_rate, channels))
                    streams, _ = probe(video)
                    self.assertEqual((int(streams["audio"]["sample_rate"]), int(streams["audio"]["channels"])),
                                     (heard_rate, channels))
                    got = numpy.frombuffer(decoded_samples(video), dtype=numpy.int16)
                    offset = int(numpy.flatnonzero(got)[0]) - int(numpy.flatnonzero(expected)[0])
                    self.assertEqual(offset % channels, 0)
                    self.assertTrue(0 <= offset < heard_rate * channels)
                    self.assertTrue(numpy.array_equal(got[offset:offset + len(expected)], expected))
                    self.assertAlmostEqual(len(got) / channels / heard_rate, 14, delta=FRAME_S)
                finally:
                    folder.close()


class BadOutput(unittest.TestCase):
    """Output names that cannot be written: a clear message, a failure
    status, and nothing left under the final name or a temporary one."""

    def test_table(self):
        folder = Folder()
        try:
            os.mkdir(folder.join("taken.mkv"))
            with open(folder.join("plain"), "w") as f:
                f.write("a file")
            cases = [
                ("show.avi", 2, "must end in .mkv or .mp4"),
                ("show", 2, "must end in .mkv or .mp4"),
                ("show.mkv.part", 2, "must end in .mkv or .mp4"),
                ("/nonexistent-folder/show.mkv", 1, "cannot write /nonexistent-folder/show.mkv"),
                ("plain/show.mp4", 1, "cannot write plain/show.mp4"),
                ("taken.mkv", 1, "cannot write taken.mkv: it is a folder"),
            ]
            before = sorted(os.listdir(folder.path))
            for name, status, message in cases:
                with self.subTest(name=name):
                    result = folder.record(name, check=False)
                    self.assertEqual(result.returncode, status, result.stderr)
                    self.assertIn(message, result.stderr)
                    self.assertTrue(result.stderr.startswith("teasreel-record: "), result.stderr)
                    self.assertEqual(sorted(os.listdir(folder.path)), before)
                    self.assertEqual(result.stdout, "")
        finally:
            folder.close()

    def test_show_that_fails_leaves_nothing(self):
        folder = Folder()
        try:
            os.unlink(folder.join("TEASREEL.DSM"))  # the show stops: "File not found."
            result = folder.record("show.mkv", check=False)
            self.assertEqual(result.returncode, 1)
            self.assertIn('the show ended with status 1', result.stderr)
            self.assertIn('File not found.', result.stderr)  # the show's own words
            self.assertFalse([n for n in os.listdir(folder.path) if "show.mkv" in n])
        finally:
            folder.close()

    def test_interrupted_run_keeps_the_old_file(self):
        folder = Folder()
        try:
            with open(folder.join("old.mp4"), "w") as f:
                f.write("the old video")
            proc = subprocess.Popen([RECORD, "old.mp4"], cwd=folder.path, stderr=subprocess.PIPE)
            deadline = time.monotonic() + 60
            while not [n for n in os.listdir(folder.path) if n.startswith(".old.mp4.")]:
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.02)
            time.sleep(0.5)
            proc.send_signal(signal.SIGTERM)
            proc.communicate(timeout=60)
            self.assertEqual(proc.returncode, 128 + signal.SIGTERM)
            with open(folder.join("old.mp4")) as f:
                self.assertEqual(f.read(), "the old video")
            self.assertFalse([n for n in os.listdir(folder.path) if n.startswith(".old.mp4")])
        finally:
            folder.close()


class RunsAroundTheShow(unittest.TestCase):
    """What a user sees of a run, and what it leaves behind."""

    def test_progress_bar_fits_the_terminal(self):
        import fcntl
        import pty
        import termios
        folder = Folder()
        try:
            for columns in (40, 60, 120):
                with self.subTest(columns=columns):
                    leader, follower = pty.openpty()
                    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
                    proc = subprocess.Popen([RECORD, "--duration", "20", "bar.mkv"], cwd=folder.path,
                                            stderr=follower, stdout=subprocess.DEVNULL)
                    os.close(follower)
                    said = b""
                    while True:
                        try:
                            chunk = os.read(leader, 4096)
                        except OSError:
                            break
                        if not chunk:
                            break
                        said += chunk
                    os.close(leader)
                    self.assertEqual(proc.wait(timeout=300), 0)
                    updates = [u for line in said.decode().split("\n") for u in line.replace("\r\r", "\r").split("\r")]
                    bars = [u for u in updates if "real time" in u and "wrote" not in u]
                    self.assertTrue(bars, said)
                    self.assertLessEqual(max(len(u) for u in bars), columns - 1, bars)
                    if columns >= 60:
                        self.assertTrue(all(u.startswith("[") for u in bars), bars)
        finally:
            folder.close()

    def test_leftovers_of_a_killed_run_go_and_the_targets_mode_stays(self):
        import fcntl
        folder = Folder()
        try:
            # One run killed outright, as SIGKILL leaves it; one still running
            # (it holds its lock): only the first goes.
            dead, alive = folder.join(".show.mkv.AbC123"), folder.join(".show.mkv.xYz789")
            for path in (dead, alive):
                with open(path, "wb") as f:
                    f.write(b"half a video")
            held = open(alive, "rb")
            fcntl.flock(held, fcntl.LOCK_EX)
            with open(folder.join("show.mkv"), "w") as f:
                f.write("an old video")
            os.chmod(folder.join("show.mkv"), 0o444)
            folder.record("-q", "--duration", "2", "show.mkv")
            self.assertFalse(os.path.exists(dead))
            self.assertTrue(os.path.exists(alive))
            held.close()
            self.assertEqual(os.stat(folder.join("show.mkv")).st_mode & 0o7777, 0o444)
            self.assertEqual(probe(folder.join("show.mkv"))[0]["video"]["codec_name"], "h264")
        finally:
            folder.close()

    def test_a_killed_trial_run_is_named(self):
        folder = Folder()
        try:
            # Keys that never end the show: its trial run goes on for a while.
            with open(folder.join("keys.txt"), "w") as f:
                f.write("1 Space\n")
            proc = subprocess.Popen([RECORD, "--keys", "keys.txt", "--max-seconds", "1000000", "k.mkv"],
                                    cwd=folder.path, stderr=subprocess.PIPE, text=True)
            deadline = time.monotonic() + 60
            children = []
            while not children:
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)
                try:
                    with open("/proc/%d/task/%d/children" % (proc.pid, proc.pid)) as f:
                        children = [int(c) for c in f.read().split()]
                except FileNotFoundError:
                    pass
            os.kill(children[0], signal.SIGKILL)
            _, err = proc.communicate(timeout=60)
            self.assertEqual(proc.returncode, 1, err)
            self.assertIn("trial run (which measures its length) was ended by signal 9", err)
            self.assertNotIn("current folder", err)
            self.assertFalse([n for n in os.listdir(folder.path) if "k.mkv" in n])
        finally:
            folder.close()


class PartsOfTheVideo(unittest.TestCase):
    def test_sound_and_pictures_lie_together_in_the_file(self):
        # The sound is made while the parts are encoded, and waits for them:
        # in the file each packet lies among those of its time, so that a
        # player reading it in order needs little of it at once.
        folder = Folder()
        try:
            folder.record("-q", "--jobs", "2", "--duration", "20", "i.mp4")
            out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "packet=stream_index,dts_time,pos",
                                  "-of", "csv=p=0", folder.join("i.mp4")],
                                 capture_output=True, text=True, check=True).stdout
            packets = sorted((int(pos), int(stream), float(t)) for stream, t, pos in
                             (line.split(",")[:3] for line in out.split()))
            self.assertEqual({stream for _, stream, _ in packets}, {0, 1})
            latest, worst = 0.0, 0.0
            for _, _, t in packets:
                latest = max(latest, t)
                worst = max(worst, latest - t)
            self.assertLess(worst, 0.5)
        finally:
            folder.close()

    def test_a_killed_part_fails_the_run(self):
        folder = Folder()
        try:
            proc = subprocess.Popen([RECORD, "--jobs", "2", "--duration", "40", "k.mp4"],
                                    cwd=folder.path, stderr=subprocess.PIPE, text=True)
            deadline = time.monotonic() + 60
            children = []
            while len(children) < 3:  # the parts, after the trial run
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)
                try:
                    with open("/proc/%d/task/%d/children" % (proc.pid, proc.pid)) as f:
                        children = [int(c) for c in f.read().split()]
                except FileNotFoundError:
                    pass
            os.kill(children[1], signal.SIGKILL)
            _, err = proc.communicate(timeout=120)
            self.assertEqual(proc.returncode, 1, err)
            self.assertRegex(err, r"cannot write k.mp4: part \d of \d of the video was ended by signal 9 \(Killed\)")
            self.assertFalse([n for n in os.listdir(folder.path) if "k.mp4" in n or "part" in n])
        finally:
            folder.close()


class SimOutputs(unittest.TestCase):
    """teasreel-sim's files: the closing text on the text screen, and an
    output that cannot be written fails the run without a half file."""

    def test_text_screen_holds_the_closing_text(self):
        folder = Folder()
        try:
            run = folder.sim("--whole-show", "--text-screen", folder.join("screen.txt"))
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(folder.join("screen.txt"), encoding="utf-8") as f:
                rows = [row.rstrip() for row in f.read().split("\n")[:25]]
            printed = run.stdout.split("\n")
            thanks = printed.index("Thank you for watching the HUEBLOX slideshow.")
            self.assertEqual(rows[:14], [""] * 14)
            self.assertEqual(rows[14], "Thank you for watching the HUEBLOX slideshow.")
            # the rest as printed, a tab taken to the next stop of eight columns
            self.assertEqual(rows[14:23], [line.expandtabs(8).rstrip() for line in printed[thanks:thanks + 9]])
            self.assertTrue(rows[21].startswith("E-mail: "), rows)
        finally:
            folder.close()

    def test_audio_that_cannot_be_written(self):
        import resource

        def small_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (200000, 200000))
        folder = Folder()
        try:
            with open(folder.join("show.wav"), "wb") as f:
                f.write(b"an old recording")
            run = subprocess.run([SIM, "--whole-show", "--audio", "show.wav", "--log", "run.log"], cwd=folder.path,
                                 capture_output=True, text=True, timeout=300, preexec_fn=small_files)
            self.assertEqual(run.returncode, 1, run.stderr)
            self.assertIn("teasreel-sim: cannot write the audio file show.wav: File too large", run.stderr)
            with open(folder.join("show.wav"), "rb") as f:
                self.assertEqual(f.read(), b"an old recording")
            self.assertEqual(sim_log(folder.join("run.log"))[-1][2], "exit status 0")  # the log is whole
            self.assertFalse([n for n in os.listdir(folder.path) if n.startswith(".")])
        finally:
            folder.close()


def main():
    global RECORD, SIM, DIST
    RECORD, SIM, DIST = (os.path.abspath(a) for a in sys.argv[1:4])
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)  # further arguments pick tests


if __name__ == "__main__":
    main()
