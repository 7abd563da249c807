"""A private X display (Xvfb) with the real viewer on it, seen and driven as
a user would: screenshots of the screen, keys through xdotool (XTEST), the
window manager's close request, signals."""

import ctypes
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import zlib

WINDOW_TITLE = "HUEBLOX slideshow"
SCREEN_W, SCREEN_H = 1024, 768


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
        ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
        ("blue_mask", ctypes.c_ulong),
    ]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
        ("pad", ctypes.c_long * 24),  # XEvent is 24 longs; keep the union's full size
    ]


_x = ctypes.CDLL("libX11.so.6")
_x.XOpenDisplay.restype = ctypes.c_void_p
_x.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x.XDefaultRootWindow.restype = ctypes.c_ulong
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XGetImage.restype = ctypes.POINTER(XImage)
_x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                         ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
_x.XInternAtom.restype = ctypes.c_ulong
_x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                          ctypes.c_void_p]
_x.XFlush.argtypes = [ctypes.c_void_p]


class Shot:
    """The whole screen, 24-bit, as rows of RGB bytes."""

    def __init__(self, rgb, width, height):
        self.rgb, self.width, self.height = rgb, width, height

    def brightness(self):
        """Mean of a spread sample of the colour bytes, 0..255."""
        sample = self.rgb[::37]
        return sum(sample) / len(sample)

    def pixel(self, x, y):
        at = (y * self.width + x) * 3
        return tuple(self.rgb[at:at + 3])

    def lit_fraction(self):
        """Share of sampled colour bytes brighter than near-black."""
        sample = self.rgb[::37]
        return sum(1 for v in sample if v > 24) / len(sample)

    def write_png(self, path):
        stride = self.width * 3
        raw = b"".join(b"\0" + self.rgb[y * stride:(y + 1) * stride] for y in range(self.height))

        def chunk(kind, body):
            return (len(body).to_bytes(4, "big") + kind + body +
                    zlib.crc32(kind + body).to_bytes(4, "big"))

        header = self.width.to_bytes(4, "big") + self.height.to_bytes(4, "big") + b"\x08\x02\0\0\0"
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                    chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


class Desk:
    """Xvfb on a free display, a copy of dist/ in a temporary folder, and the
    viewer started from it."""

    def __init__(self, dist_dir):
        self.dist_dir = os.path.abspath(dist_dir)
        self.viewer = None
        self.xvfb = None
        self.display = None

    def __enter__(self):
        self.tmp = tempfile.mkdtemp(prefix="teasreel-real-")
        self.run_dir = os.path.join(self.tmp, "dist")
        shutil.copytree(self.dist_dir, self.run_dir)
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24",
             "-br", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                byte = pipe.read(1)
                if not byte:
                    raise RuntimeError("Xvfb did not start")
                number += byte
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display, SDL_VIDEODRIVER="x11",
                        SDL_AUDIODRIVER="disk",
                        SDL_DISKAUDIOFILE=os.path.join(self.tmp, "audio.raw"))
        self.env.pop("WAYLAND_DISPLAY", None)
        self.xdisplay = _x.XOpenDisplay(self.display.encode())
        if not self.xdisplay:
            raise RuntimeError("cannot open " + self.display)
        return self

    def __exit__(self, *exc):
        if self.viewer is not None and self.viewer.poll() is None:
            self.viewer.kill()
            self.viewer.wait()
        self.stop_display()
        shutil.rmtree(self.tmp, ignore_errors=True)
        return False

    def stop_display(self):
        if self.xdisplay:
            _x.XCloseDisplay(self.xdisplay)
            self.xdisplay = None
        if self.xvfb is not None:
            self.xvfb.terminate()
            self.xvfb.wait()
            self.xvfb = None

    # --- the viewer ---
    def start(self, args=()):
        self.stdout_path = os.path.join(self.tmp, "stdout.txt")
        self.stderr_path = os.path.join(self.tmp, "stderr.txt")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            # Ending in text mode the viewer ends at once, as when started from a
            # terminal (a test of the text window asks for it by name).
            self.viewer = subprocess.Popen(["./teasreel", "--text-window=never", *args], cwd=self.run_dir, env=self.env,
                                           stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        self.started = time.monotonic()

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("latin-1")

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("latin-1")

    def audio(self):
        """Everything the viewer sent to its audio device (SDL's disk output)."""
        try:
            with open(self.env["SDL_DISKAUDIOFILE"], "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def wait_exit(self, timeout):
        """The exit status, or None if the viewer still runs after timeout seconds."""
        try:
            return self.viewer.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def end_show(self, key="Escape", presses=60, pause=0.4, timeout=30):
        """Presses key until the viewer ends (Esc ends the slides and, as any key,
        each info page), then its exit status as wait_exit gives it."""
        for _ in range(presses):
            if self.viewer.poll() is not None:
                break
            self.key(key)
            time.sleep(pause)
        return self.wait_exit(timeout)

    def audio_underruns(self):
        """How often the viewer's audio output ran dry, from its exit report
        (TEASREEL_AUDIO_STATS), or None when it printed none."""
        m = re.search(r"ran dry (\d+) times", self.stderr())
        return int(m.group(1)) if m else None

    def send_signal(self, number):
        self.viewer.send_signal(number)

    # --- the window ---
    def xdotool(self, *args, check=True):
        return subprocess.run(["xdotool", *args], env=self.env, check=check,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True).stdout

    def visible_windows(self):
        out = self.xdotool("search", "--onlyvisible", "--name", WINDOW_TITLE, check=False)
        return [int(w) for w in out.split()]

    def wait_window(self, timeout=30):
        """The viewer's window id once it is shown (and given the keyboard)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.viewer.poll() is not None:
                raise AssertionError(f"viewer ended with {self.viewer.returncode} before its "
                                     f"window showed; stdout:\n{self.stdout()}\nstderr:\n{self.stderr()}")
            windows = self.visible_windows()
            if windows:
                self.window = windows[0]
                self.xdotool("windowfocus", "--sync", str(self.window))
                return self.window
            time.sleep(0.05)
        raise AssertionError("the viewer's window did not show")

    def window_geometry(self):
        """The viewer's window on the screen: x, y, width, height."""
        out = self.xdotool("getwindowgeometry", "--shell", str(self.window))
        values = dict(line.split("=", 1) for line in out.split())
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def key(self, name):
        self.xdotool("key", name)

    def place_window(self, width, height):
        """Moves the window to the screen's top left and gives it this size."""
        self.xdotool("windowmove", "--sync", str(self.window), "0", "0")
        self.xdotool("windowsize", "--sync", str(self.window), str(width), str(height))

    def window_geometry(self):
        """(x, y, width, height) of the window on the screen."""
        out = self.xdotool("getwindowgeometry", "--shell", str(self.window))
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def sim_frames(self, seconds):
        """Every changed frame of the first seconds of the show on the simulated
        PC (teasreel-sim beside the viewer): a list of (indices, 6-bit DAC)."""
        folder = os.path.join(self.tmp, "sim_frames")
        subprocess.run(["./teasreel-sim", "--every-frame", "--raw", "--frames", folder,
                        "--max-seconds", str(seconds)], cwd=self.run_dir, env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        frames = []
        for name in sorted(os.listdir(folder)):
            if name.endswith(".raw"):
                with open(os.path.join(folder, name), "rb") as f:
                    data = f.read()
                frames.append((data[:64000], data[64000:64768]))
        return frames

    def close_window(self):
        """What a window manager sends when the user clicks the close button."""
        event = XClientMessageEvent()
        event.type = 33  # ClientMessage
        event.window = self.window
        event.message_type = _x.XInternAtom(self.xdisplay, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = _x.XInternAtom(self.xdisplay, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        _x.XSendEvent(self.xdisplay, self.window, 0, 0, ctypes.byref(event))
        _x.XFlush(self.xdisplay)

    def shot(self):
        root = _x.XDefaultRootWindow(self.xdisplay)
        image = _x.XGetImage(self.xdisplay, root, 0, 0, SCREEN_W, SCREEN_H, 0xFFFFFFFF, 2)
        if not image:
            raise RuntimeError("cannot read the screen")
        try:
            im = image.contents
            assert im.bits_per_pixel == 32 and im.blue_mask == 0xFF, "unexpected screen format"
            data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            width, height, stride = im.width, im.height, im.bytes_per_line
        finally:
            _x.XDestroyImage(image)
        if stride != width * 4:
            data = b"".join(data[y * stride:y * stride + width * 4] for y in range(height))
        rgb = bytearray(width * height * 3)
        rgb[0::3] = data[2::4]
        rgb[1::3] = data[1::4]
        rgb[2::3] = data[0::4]
        return Shot(bytes(rgb), width, height)

    def wait_picture(self, timeout, settle=0.15, unlike=None):
        """The first screen that shows a picture (not black) and has stopped
        changing for settle seconds (a fade has ended); with unlike, it must
        also differ from that screen."""
        deadline = time.monotonic() + timeout
        last = None
        since = None
        while time.monotonic() < deadline:
            shot = self.shot()
            if shot.lit_fraction() < 0.01 or (unlike is not None and shot.rgb == unlike.rgb):
                last = None
            elif last is not None and shot.rgb == last.rgb:
                if time.monotonic() - since >= settle:
                    return shot
            else:
                last, since = shot, time.monotonic()
            time.sleep(0.02)
        return None


def require(condition, message):
    if not condition:
        raise AssertionError(message)


def exit_name(status):
    if status is None:
        return "still running"
    if status < 0:
        return f"killed by {signal.Signals(-status).name}"
    return f"status {status}"
