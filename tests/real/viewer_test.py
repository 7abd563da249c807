"""The real viewer as a user meets it: a window on an X display, keys from
the keyboard, the close button, Ctrl+C and SIGTERM.

usage: viewer_test.py DIST_DIR CASE [SHOT_DIR]
CASE: keys | picture | close | signals | display_lost
"""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xdesk import Desk, exit_name, require  # noqa: E402

THANKS = "Thank you for watching the HUEBLOX slideshow."
PROMPT_EXIT = 3.0  # seconds a close or a signal may take


def first_picture(desk, shot_dir=None):
    desk.start()
    desk.wait_window()
    picture = desk.wait_picture(timeout=30)
    require(picture is not None, "no picture showed after the first fade-in: the screen stayed black")
    if shot_dir:
        picture.write_png(os.path.join(shot_dir, "real_viewer_first_picture.png"))
    return picture


def case_keys(dist, shot_dir):
    with Desk(dist) as desk:
        title = first_picture(desk, shot_dir)
        shown_at = time.monotonic()

        # Alt+Enter belongs to the window (full screen), not to the show: the
        # picture must not fade out, as it would for Enter.
        desk.key("alt+Return")
        dimmest = title.brightness()
        while time.monotonic() - shown_at < 0.4:
            dimmest = min(dimmest, desk.shot().brightness())
        require(dimmest > title.brightness() * 0.5,
                "Alt+Enter reached the show: the title picture faded out")
        desk.key("alt+Return")

        # Space advances at once, long before the picture's own time (2 s) is up.
        desk.key("space")
        pressed = time.monotonic()
        require(pressed - shown_at < 1.0, "too slow to tell Space from the picture's time-out")
        changed = None
        while time.monotonic() - pressed < 0.6:
            if desk.shot().brightness() < title.brightness() * 0.5:
                changed = time.monotonic()
                break
        require(changed is not None, "Space did not end the first title picture")
        second = desk.wait_picture(timeout=10, unlike=title)
        require(second is not None, "no second picture followed Space")

        # Esc ends the waits and the slide cycle, any key an info page; keys
        # typed during a fade are dropped, so keep typing until the show ends.
        keys = ["Escape", "a", "F5", "Return"]
        status = None
        deadline = time.monotonic() + 150
        i = 0
        while time.monotonic() < deadline and status is None:
            desk.key(keys[i % len(keys)])
            i += 1
            status = desk.wait_exit(0.25)
        require(status == 0, f"the viewer did not end cleanly by keys: {exit_name(status)}\n"
                             f"stderr:\n{desk.stderr()}")
        out = desk.stdout()
        require("Loading demo......." in out, "start-up line missing:\n" + out)
        require(THANKS in out, "closing text missing:\n" + out)
        require(out.index(THANKS) > out.index("Loading demo"), "closing text out of order:\n" + out)
        require(out.rstrip().endswith(".com"), "the closing text is not the last output:\n" + out)
        require(not desk.visible_windows(), "the window stayed open after the end")
        # The default settings name a sound card; what the show played went to
        # SDL's disk output, and music is not silence.
        audio = desk.audio()
        require(len(audio) > 0, "no sound reached the audio device")
        require(len(set(audio[::7])) > 16, "the audio device got only silence")


def picture_area(width, height):
    """The largest 4:3 rectangle centred in a window: (x, y, width, height)."""
    if width * 3 > height * 4:
        w, h = height * 4 // 3, height
    else:
        w, h = width, width * 3 // 4
    return (width - w) // 2, (height - h) // 2, w, h


def full_colours(dist, name):
    """A picture file's colours as the DAC holds them once it is faded in."""
    with open(os.path.join(dist, name), "rb") as f:
        return bytes(v >> 2 for v in f.read()[13:13 + 768])


def compare_with_frame(shot, geometry, frame):
    """Differences between the window and a frame of the simulated PC: the
    screenshot's pixel at the centre of each source pixel must be the frame's
    colour (each 6-bit DAC value as round(v * 255 / 63)), nothing tolerated;
    around the picture, black. Holds for nearest and for smoothed scaling,
    where a source pixel covers at least 3 x 3 screen pixels."""
    indices, dac = frame
    colours = [tuple((dac[3 * i + c] * 255 + 31) // 63 for c in range(3)) for i in range(256)]
    wx, wy, ww, wh = geometry
    ax, ay, aw, ah = picture_area(ww, wh)
    wrong = []
    for y in range(200):
        sy = wy + ay + (2 * y + 1) * ah // 400
        for x in range(320):
            sx = wx + ax + (2 * x + 1) * aw // 640
            got, want = shot.pixel(sx, sy), colours[indices[y * 320 + x]]
            if got != want:
                wrong.append(f"source ({x}, {y}) at ({sx}, {sy}): {got}, expected {want}")
    # The bars, row by row: the window's pixels left and right of the picture,
    # and whole rows above and below it.
    for sy in range(wy, wy + wh):
        row = shot.rgb[(sy * shot.width + wx) * 3:(sy * shot.width + wx + ww) * 3]
        if wy + ay <= sy < wy + ay + ah:
            bars = row[:ax * 3] + row[(ax + aw) * 3:]
        else:
            bars = row
        if bars.count(0) != len(bars):
            wrong.append(f"row {sy}: the bars beside the picture are not black")
    return wrong


def case_picture(dist, shot_dir):
    for scaling in ("sharp", "nearest"):
        picture_in_windows(dist, shot_dir, scaling)


def picture_in_windows(dist, shot_dir, scaling):
    # The window shows what the simulated PC shows: the two title pictures,
    # in a window wider than 4:3 (bars left and right), then in one taller
    # (bars above and below), each until its time is up.
    with Desk(dist) as desk:
        frames = desk.sim_frames(6)
        desk.start(["--scaling", scaling])
        desk.wait_window()
        for name, size in (("TITLE1.DAT", (1024, 720)), ("TITLE2.DAT", (960, 768))):
            colours = full_colours(dist, name)
            frame = next((f for f in frames if f[1] == colours), None)
            require(frame is not None, f"the simulated PC never showed {name} fully faded in")
            desk.place_window(*size)
            geometry = desk.window_geometry()
            require(geometry[2:] == size, f"the window is {geometry[2:]}, not {size}")
            # Each settled screen until one matches (the first may still be the
            # previous picture); a failure reports the closest.
            wrong, best = ["nothing settled on the screen"], None
            deadline = time.monotonic() + 8
            while wrong and time.monotonic() < deadline:
                shot = desk.wait_picture(timeout=max(0.1, deadline - time.monotonic()))
                if shot is not None:
                    differences = compare_with_frame(shot, geometry, frame)
                    if best is None or len(differences) < len(wrong):
                        wrong, best = differences, shot
            if wrong and best is not None and shot_dir:
                best.write_png(os.path.join(shot_dir, "real_viewer_" + name.replace(".DAT", ".png")))
            require(not wrong, f"{name} in a {size[0]}x{size[1]} window ({scaling}) differs from the simulated PC's "
                               f"frame at {len(wrong)} places, first:\n  " + "\n  ".join(wrong[:5]))


def case_close(dist, shot_dir):
    with Desk(dist) as desk:
        first_picture(desk)
        desk.close_window()
        closed = time.monotonic()
        status = desk.wait_exit(PROMPT_EXIT + 2)
        require(status == 0, f"closing the window: {exit_name(status)}, expected status 0")
        took = time.monotonic() - closed
        require(took <= PROMPT_EXIT, f"closing the window took {took:.1f} s")
        require(THANKS not in desk.stdout(), "a closed window still showed the whole run")


def case_signals(dist, shot_dir):
    for number in (signal.SIGTERM, signal.SIGINT):
        with Desk(dist) as desk:
            first_picture(desk)
            desk.send_signal(number)
            sent = time.monotonic()
            status = desk.wait_exit(PROMPT_EXIT + 2)
            name = signal.Signals(number).name
            require(status == 128 + number,
                    f"{name}: {exit_name(status)}, expected status {128 + number}")
            took = time.monotonic() - sent
            require(took <= PROMPT_EXIT, f"{name} took {took:.1f} s to end the viewer")
            require("Traceback" not in desk.stderr() and "rror" not in desk.stderr(),
                    f"{name}: the viewer complained:\n{desk.stderr()}")


def case_display_lost(dist, shot_dir):
    # The X server going away ends the viewer through Xlib's exit; the sound
    # kit must still be stopped first, not torn down running (an abort).
    with Desk(dist) as desk:
        first_picture(desk)
        desk.stop_display()
        status = desk.wait_exit(PROMPT_EXIT + 2)
        require(status == 1, f"losing the display: {exit_name(status)}, expected status 1")
        require("terminate" not in desk.stderr(), "the viewer aborted:\n" + desk.stderr())


CASES = {"keys": case_keys, "picture": case_picture, "close": case_close, "signals": case_signals,
         "display_lost": case_display_lost}

if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[2] not in CASES:
        sys.exit(__doc__)
    try:
        CASES[sys.argv[2]](sys.argv[1], sys.argv[3] if len(sys.argv) > 3 else None)
    except AssertionError as failure:
        print("FAIL:", failure)
        sys.exit(1)
    print("ok")
