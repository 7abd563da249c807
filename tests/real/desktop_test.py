"""The desktop viewer's own options, scalings and screenshot key, as a user
meets them: the command line, then the window under Xvfb, compared with the
simulated PC's frames of the same show.

usage: desktop_test.py DIST_DIR CASE
CASE: options | screenshot | scaling-sharp | scaling-nearest | scaling-integer |
      scaling-1024x768 | text-window (also needs DISPLAY_RENDER as a third argument)
"""

import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from png_read import read_png  # noqa: E402
from xdesk import Desk, exit_name, require  # noqa: E402


def dac_to_8bit(v):
    return ((v & 63) * 255 + 31) // 63


# --- the command line -------------------------------------------------------------

def case_options(dist):
    viewer = os.path.join(os.path.abspath(dist), "teasreel")
    env = dict(os.environ)
    env.pop("DISPLAY", None)  # none of these may need a display
    # (arguments, status, what stdout must hold, what stderr must hold)
    cases = [
        (["--help"], 0, r"^Usage: teasreel \[OPTION\]\.\.\.\n(.|\n)*--window WIDTHxHEIGHT(.|\n)*--scaling MODE", r"^$"),
        (["-h"], 0, r"^Usage: teasreel", r"^$"),
        (["--version"], 0, r"^teasreel \d+\.\d+\S*\n$", r"^$"),
        (["-V"], 0, r"^teasreel \d", r"^$"),
        (["--bogus"], 2, r"^$", r"unrecognized option '--bogus'\n(.|\n)*Usage: teasreel"),
        (["-x"], 2, r"^$", r"invalid option -- 'x'\n(.|\n)*Usage: teasreel"),
        (["SOUND.CFG"], 2, r"^$", r"takes no arguments: 'SOUND.CFG'\n(.|\n)*Usage: teasreel"),
        (["--scaling", "smooth"], 2, r"^$", r"sharp, nearest, integer or crt, not 'smooth'\n(.|\n)*Usage"),
        (["--text-window", "maybe"], 2, r"^$", r"auto, always or never, not 'maybe'\n(.|\n)*Usage"),
        (["--scaling"], 2, r"^$", r"requires an argument(.|\n)*Usage"),
        (["--window", "100x100"], 2, r"^$", r"at least 320x240: '100x100'(.|\n)*Usage"),
        (["--window", "960x"], 2, r"^$", r"WIDTHxHEIGHT(.|\n)*Usage"),
        (["--window", "960x720x3"], 2, r"^$", r"WIDTHxHEIGHT(.|\n)*Usage"),
        (["--window=800"], 2, r"^$", r"WIDTHxHEIGHT(.|\n)*Usage"),
    ]
    for args, status, out_pattern, err_pattern in cases:
        done = subprocess.run([viewer, *args], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=10)
        what = f"teasreel {' '.join(args)}: status {done.returncode}\nstdout:\n{done.stdout}\nstderr:\n{done.stderr}"
        require(done.returncode == status, f"expected status {status}; {what}")
        require(re.search(out_pattern, done.stdout), f"stdout does not match {out_pattern!r}; {what}")
        require(re.search(err_pattern, done.stderr), f"stderr does not match {err_pattern!r}; {what}")

    # The ones that open the window: its size as asked, any scaling. (Full
    # screen needs a window manager, which this X display has not: the window
    # only has to show.)
    for args, size in [(["--window=800x600", "-s", "nearest"], (800, 600)),
                       (["-w", "640x480", "--scaling=integer"], (640, 480)),
                       (["--fullscreen", "--scaling", "sharp"], None),
                       ([], (960, 720))]:
        with Desk(dist) as desk:
            desk.start(args)
            desk.wait_window()
            time.sleep(0.3)
            geometry = desk.window_geometry()
            desk.send_signal(15)
            status = desk.wait_exit(5)
            require(size is None or geometry[2:] == size,
                    f"teasreel {' '.join(args)}: window {geometry[2]}x{geometry[3]}, expected {size}")
            require(status == 128 + 15, f"teasreel {' '.join(args)} did not end on SIGTERM: {exit_name(status)}")


# --- what the simulated PC shows -----------------------------------------------------

def sim_frames(desk, seconds=12):
    """Every distinct frame of the show's first seconds on the simulated PC:
    a list of (indices, dac) pairs."""
    folder = os.path.join(desk.tmp, "sim")
    subprocess.run(["./teasreel-sim", "--every-frame", "--raw", "--frames", folder,
                    "--max-seconds", str(seconds)], cwd=desk.run_dir,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    frames = []
    for name in sorted(os.listdir(folder)):
        if name.endswith(".raw"):
            with open(os.path.join(folder, name), "rb") as f:
                raw = f.read()
            frames.append((raw[:64000], raw[64000:64768]))
    require(frames, "the simulated PC wrote no frames")
    return frames


def frame_rgb(indices, dac):
    colours = [bytes(dac_to_8bit(v) for v in dac[3 * i:3 * i + 3]) for i in range(256)]
    return [colours[i] for i in indices]


def screenshot_of(desk, name):
    path = os.path.join(desk.run_dir, name)
    deadline = time.monotonic() + 3
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.05)
    require(os.path.exists(path), f"no {name} in the show's folder; stderr:\n{desk.stderr()}")
    time.sleep(0.2)
    width, height, kind, pixels, palette = read_png(path)
    require((width, height, kind) == (320, 200, "indexed"),
            f"{name} is {width}x{height} {kind}, not an indexed 320x200 picture")
    require(palette is not None and len(palette) == 768, f"{name} has no 256-colour palette")
    return pixels, palette


def matching_frame(frames, pixels, palette):
    for indices, dac in frames:
        if indices == pixels and bytes(dac_to_8bit(v) for v in dac) == palette:
            return indices, dac
    return None


# --- scalings ---------------------------------------------------------------------------

# (options, picture area inside the window: x, y, w, h, whether source pixels
# must all cover the same screen size)
SCALINGS = {
    "sharp": (["--scaling", "sharp", "--window", "960x720"], (0, 0, 960, 720), True),
    "nearest": (["--scaling", "nearest", "--window", "960x720"], (0, 0, 960, 720), False),
    "integer": (["--scaling", "integer", "--window", "960x720"], (0, 60, 960, 600), True),
    "1024x768": (["--window", "1024x768"], (0, 0, 1024, 768), True),  # sharp by default
}


def coverage(line, source, length, count):
    """How many screen pixels each source pixel covers along one screen line
    through the centres of the other axis: a pure screen pixel counts 1, a
    blend of two neighbours is shared by its weights. Measured for source
    pixels i with two like pixels on each side, unlike i: from the centre of
    i - 1 to the centre of i + 1 the screen shows only those three colours and
    their blends. Returns {i: size}, or a string naming a pixel that is none."""
    def differs(a, b):
        return max(abs(p - q) for p, q in zip(a, b)) >= 32

    def weight(pixel, a, b):
        """The share of b in a blend of a and b, or None if pixel is no such blend."""
        channel = max(range(3), key=lambda c: abs(b[c] - a[c]))
        w = (pixel[channel] - a[channel]) / (b[channel] - a[channel])
        if not -0.01 <= w <= 1.01:
            return None
        if any(abs(a[c] + w * (b[c] - a[c]) - pixel[c]) > 2.5 for c in range(3)):  # 8-bit steps
            return None
        return w

    measured = {}
    for i in range(2, count - 2):
        before, here, after = source[i - 1], source[i], source[i + 1]
        if not (source[i - 2] == before and source[i + 2] == after and
                differs(before, here) and differs(here, after)):
            continue
        size = 0.0
        for r in range((2 * i - 1) * length // (2 * count), (2 * i + 3) * length // (2 * count) + 1):
            pixel = line[r]
            if pixel == here:
                size += 1
            elif pixel in (before, after):
                pass
            elif (w := weight(pixel, before, here)) is not None:
                size += w
            elif (w := weight(pixel, here, after)) is not None:
                size += 1 - w
            else:
                return f"screen pixel {r} {tuple(pixel)} is no blend of {tuple(before)}, {tuple(here)}, {tuple(after)}"
        measured[i] = size
    return measured


def case_scaling(dist, name):
    options, (ax, ay, aw, ah), same_size = SCALINGS[name]
    with Desk(dist) as desk:
        frames = sim_frames(desk)
        desk.start(options)
        desk.wait_window()
        shot = desk.wait_picture(timeout=30)
        require(shot is not None, "no picture showed")
        desk.key("F12")
        pixels, palette = screenshot_of(desk, "teasreel-0001.png")
        again = desk.shot()
        require(again.rgb == shot.rgb, "the picture changed while it was taken: take it again later")
        wx, wy, ww, wh = desk.window_geometry()
        desk.send_signal(15)
        desk.wait_exit(5)
    frame = matching_frame(frames, pixels, palette)
    require(frame is not None, "the screenshot is no frame the simulated PC showed")
    rgb = frame_rgb(*frame)
    ax, ay = ax + wx, ay + wy

    def at(x, y):
        i = 3 * (y * shot.width + x)
        return shot.rgb[i:i + 3]

    # Every source pixel's centre on the screen is the simulated PC's colour.
    wrong = []
    for y in range(200):
        sy = ay + (2 * y + 1) * ah // 400
        for x in range(320):
            sx = ax + (2 * x + 1) * aw // 640
            if at(sx, sy) != rgb[y * 320 + x]:
                wrong.append((x, y))
    require(not wrong, f"{len(wrong)} source pixels differ at their centres, first {wrong[:5]}")

    # Black around the picture inside the window.
    for x, y in [(wx, wy), (wx + ww - 1, wy + wh - 1), (ax - 1, ay + ah // 2), (ax + aw // 2, ay - 1),
                 (ax + aw // 2, ay + ah)]:
        if wx <= x < wx + ww and wy <= y < wy + wh and not (ax <= x < ax + aw and ay <= y < ay + ah):
            require(at(x, y) == b"\0\0\0", f"({x}, {y}) outside the picture is not black")

    if not same_size:
        return
    # Every source pixel covers the same size on the screen: the area over 200
    # rows and 320 columns (blended edges shared by their weights).
    sizes = []
    for x in range(0, 320, 2):
        sx = ax + (2 * x + 1) * aw // 640
        line = [at(sx, ay + r) for r in range(ah)]
        found = coverage(line, [rgb[y * 320 + x] for y in range(200)], ah, 200)
        require(not isinstance(found, str), f"column {x}: {found}")
        sizes += [("row", y, x, size, ah / 200) for y, size in found.items()]
    for y in range(0, 200, 2):
        sy = ay + (2 * y + 1) * ah // 400
        line = [at(ax + c, sy) for c in range(aw)]
        found = coverage(line, [rgb[y * 320 + x] for x in range(320)], aw, 320)
        require(not isinstance(found, str), f"row {y}: {found}")
        sizes += [("column", x, y, size, aw / 320) for x, size in found.items()]
    require(len(sizes) > 100, f"too few source pixels to measure ({len(sizes)})")
    off = [s for s in sizes if abs(s[3] - s[4]) > 0.25]
    require(not off, f"{len(off)} of {len(sizes)} source pixels not {ah / 200:.2f} rows by {aw / 320:.2f} "
                     f"columns, e.g. " + ", ".join(f"{k} {i} at {j}: {s:.2f}" for k, i, j, s, _ in off[:6]))
    print(f"{len(sizes)} source pixels measured, sizes {min(s[3] for s in sizes):.2f} to {max(s[3] for s in sizes):.2f}")


# --- the starfield in small pieces ------------------------------------------------------

STAR_GREYS = {dac_to_8bit(v) for v in (53, 43, 33, 23)}  # the four layers' colours


def still_shot(desk):
    """The screen while the viewer is stopped: the last frame it sent, whole."""
    desk.send_signal(signal.SIGSTOP)
    try:
        time.sleep(0.1)
        return desk.shot()
    finally:
        desk.send_signal(signal.SIGCONT)


def case_starfield(dist):
    """The info page's frames are sent as the changed pieces of each row: the
    window must still show the whole frame, with no star left behind where it
    was and the rows that blend two source rows drawn from both as they are."""
    def star_pixels(shot):
        """The 320x200 colours (at the source pixels' centres) and how many are a star's grey."""
        grid, stars = [], 0
        for y in range(200):
            sy = wy + (2 * y + 1) * 720 // 400
            for x in range(320):
                i = 3 * (sy * shot.width + wx + 3 * x + 1)
                pixel = shot.rgb[i:i + 3]
                grid.append(pixel)
                stars += pixel[0] == pixel[1] == pixel[2] and pixel[0] in STAR_GREYS
        return grid, stars

    with Desk(dist) as desk:
        desk.start(["--scaling", "sharp", "--window", "960x720"])
        desk.wait_window()
        wx, wy, ww, wh = desk.window_geometry()
        require((ww, wh) == (960, 720), f"the window is {ww}x{wh}")
        # The title animation's sparkles also move a few pixels: an info page
        # is the one with stars in their greys.
        for _ in range(8):
            wait_starfield(desk)
            shots = [still_shot(desk)]
            if star_pixels(shots[0])[1] >= 20:
                break
        else:
            raise AssertionError("no info page showed its stars")
        time.sleep(2.0)  # 140 frames: every star has moved on, most of them far
        shots.append(still_shot(desk))
        desk.send_signal(signal.SIGTERM)
        desk.wait_exit(5)

    counts = []
    for shot in shots:
        grid, stars = star_pixels(shot)
        counts.append(stars)
        # Every screen pixel lies between the source pixels its row is made
        # from (the one at its height and those above and below): a row left
        # from an earlier frame shows a star where neither has one.
        wrong = []
        for sy in range(720):
            near = [y for y in {sy * 200 // 720 - 1, sy * 200 // 720, sy * 200 // 720 + 1} if 0 <= y < 200]
            base = 3 * ((wy + sy) * shot.width + wx)
            row = shot.rgb[base:base + 3 * 960]
            for x in range(320):
                around = [grid[y * 320 + x] for y in near]
                for c in range(3):
                    low, high = min(p[c] for p in around), max(p[c] for p in around)
                    for sx in range(3 * x, 3 * x + 3):
                        if not low <= row[3 * sx + c] <= high:
                            wrong.append((sx, sy))
                            break
        require(not wrong, f"{len(wrong)} screen pixels are no mix of the source rows they are made "
                           f"from, first {wrong[:5]}")
    # The page's own greys stay; only 80 stars move. Stars left behind on the
    # screen would add up, frame after frame.
    require(abs(counts[1] - counts[0]) <= 80,
            f"pixels in a star's grey: {counts[0]}, then {counts[1]} two seconds later")
    print(f"star-grey source pixels: {counts[0]}, then {counts[1]}")


# --- the screenshot key -----------------------------------------------------------------

def stars_moving(desk):
    """A shot when the screen is lit, changes in a few pixels (stars) and keeps
    its brightness (no fade); else None."""
    a = desk.shot()
    time.sleep(0.1)
    b = desk.shot()
    if a.lit_fraction() < 0.01 or a.rgb == b.rgb:
        return None
    changed = sum(1 for i in range(0, len(a.rgb), 97) if a.rgb[i] != b.rgb[i]) / (len(a.rgb) / 97)
    if changed > 0.02 or abs(a.brightness() - b.brightness()) > 0.02 * a.brightness():
        return None
    return b


def starfield_holds(desk, seconds):
    """The page, when stars keep moving over it at one brightness for seconds
    (the title animation's last frames can look like stars for a moment)."""
    first = stars_moving(desk)
    until = time.monotonic() + seconds
    while first is not None and time.monotonic() < until:
        now = stars_moving(desk)
        if now is None or abs(now.brightness() - first.brightness()) > 0.02 * first.brightness():
            return None
    return first


def wait_starfield(desk):
    """Esc until an info page shows, then the page once it has settled."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        desk.key("Escape")
        until = time.monotonic() + 1.2
        while time.monotonic() < until:
            if stars_moving(desk) is not None:
                time.sleep(1.0)  # an Esc still under way has ended this page too
                page = starfield_holds(desk, 2.0)
                if page is not None:
                    return page
    raise AssertionError("no info page with its starfield showed after Esc")


def case_screenshot(dist):
    with Desk(dist) as desk:
        frames = sim_frames(desk)
        taken = os.path.join(desk.run_dir, "teasreel-0001.png")
        with open(taken, "wb") as f:
            f.write(b"a file of the user's")
        desk.start()
        desk.wait_window()
        require(desk.wait_picture(timeout=30) is not None, "no picture showed")
        # The next free names, each printed; the user's file stays as it was.
        desk.key("F12")
        pixels, palette = screenshot_of(desk, "teasreel-0002.png")
        desk.key("Print")
        screenshot_of(desk, "teasreel-0003.png")
        with open(taken, "rb") as f:
            require(f.read() == b"a file of the user's", "teasreel-0001.png was overwritten")
        err = desk.stderr()
        require("teasreel-0002.png" in err and "teasreel-0003.png" in err,
                f"the screenshots' names were not printed on stderr:\n{err}")
        require(matching_frame(frames, pixels, palette) is not None,
                "the screenshot is not the simulated PC's frame with its palette as round(v*255/63)")

        # On an info page any key of the show's goes on; the screenshot keys do not.
        page = wait_starfield(desk)
        for key in ["F12", "Print", "shift+F12"]:
            desk.key(key)
            dimmest = page.brightness()
            until = time.monotonic() + 0.8
            while time.monotonic() < until:
                dimmest = min(dimmest, desk.shot().brightness())
            require(dimmest > page.brightness() * 0.6, f"{key} reached the show: the info page faded out")
        desk.key("a")
        dimmest = page.brightness()
        until = time.monotonic() + 1.5
        while time.monotonic() < until:
            dimmest = min(dimmest, desk.shot().brightness())
        require(dimmest < page.brightness() * 0.5, "a key of the show's did not end the info page")
        names = sorted(n for n in os.listdir(desk.run_dir) if re.fullmatch(r"teasreel-.*\.png", n))
        require(names == [f"teasreel-{n:04d}.png" for n in range(1, 7)],
                f"screenshot files: {names}")
        desk.send_signal(15)
        desk.wait_exit(5)


# --- the text screen at the end ---------------------------------------------------------

def case_text_window(dist, render):
    """Its output not on a terminal, the viewer that ends in text mode shows the
    closing text in its window until a key: the simulated PC's text cells as
    the display unit draws them. PrintScreen there saves the 720x400 text
    screen; a key ends the viewer."""
    with Desk(dist) as desk:
        keys = os.path.join(desk.tmp, "keys.txt")
        with open(keys, "w") as f:
            f.write(subprocess.run([os.path.join(os.path.abspath(dist), "teasreel-record"), "--default-keys"],
                                   capture_output=True, text=True, check=True).stdout)
        cells = os.path.join(desk.tmp, "cells.bin")
        subprocess.run(["./teasreel-sim", "--keys", keys, "--text-cells", cells], cwd=desk.run_dir,
                       stdout=subprocess.DEVNULL, check=True)
        desk.start(["--text-window=auto", "--window", "960x720"])
        desk.wait_window()
        deadline = time.monotonic() + 120
        while "E-mail:" not in desk.stdout() and time.monotonic() < deadline and desk.viewer.poll() is None:
            desk.key("Escape")
            time.sleep(0.4)
        require("E-mail:" in desk.stdout(), "the show did not come to its closing text")
        time.sleep(1.0)
        require(desk.viewer.poll() is None, f"the viewer ended at the closing text: {exit_name(desk.viewer.poll())}")
        expected_path = os.path.join(desk.tmp, "expected.rgb")
        subprocess.run([render, "sharp", "960x720", cells, expected_path], check=True)
        with open(expected_path, "rb") as f:
            expected = f.read()
        x, y, w, h = desk.window_geometry()
        require((w, h) == (960, 720), f"the text window is {w}x{h}")
        shot = desk.shot()
        shown = b"".join(shot.rgb[((y + row) * shot.width + x) * 3:((y + row) * shot.width + x + w) * 3]
                         for row in range(h))
        require(shown == expected, "the window does not show the simulated PC's text screen as the display unit draws it")

        desk.key("Print")
        time.sleep(1.0)
        saved = os.path.join(desk.run_dir, "teasreel-0001.png")
        require(os.path.exists(saved), "PrintScreen on the text screen saved nothing")
        width, height, kind, _, _ = read_png(saved)
        require((width, height, kind) == (720, 400, "indexed"), f"the text screenshot is {width}x{height} {kind}")
        require(desk.viewer.poll() is None, "PrintScreen ended the viewer")
        desk.key("space")
        status = desk.wait_exit(5)
        require(status == 0, f"a key did not end the viewer: {exit_name(status)}")


def main():
    dist, case = sys.argv[1], sys.argv[2]
    if case == "options":
        case_options(dist)
    elif case == "screenshot":
        case_screenshot(dist)
    elif case == "starfield":
        case_starfield(dist)
    elif case.startswith("scaling-"):
        case_scaling(dist, case[len("scaling-"):])
    elif case == "text-window":
        case_text_window(dist, sys.argv[3])
    else:
        raise SystemExit(f"unknown case {case}")
    print(f"{case}: ok")


if __name__ == "__main__":
    main()
