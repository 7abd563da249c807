"""The installed programs as a user meets them: started from an empty folder
with a fresh home, the viewer under Xvfb (xdesk) and teasreel-setup in a
pseudo-terminal (pyte), as tests/real and tests/setup drive the built ones."""

import os
import struct
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "real"))
sys.path.insert(0, os.path.join(HERE, "..", "setup"))

import xdesk  # noqa: E402
from xdesk import require  # noqa: E402
import test_terminal  # noqa: E402

DEFAULT_RECORD = struct.pack("<BBHBBH", 1, 0, 0x220, 7, 1, 16000)
SB16_44100_RECORD = struct.pack("<BBHBBH", 4, 0, 0x220, 7, 1, 44100)
# Bytes a second the audio device takes: Sound Blaster mono 8-bit at 16000 Hz,
# Sound Blaster 16 stereo 16-bit at 44100 Hz.
DEFAULT_BYTES_PER_SECOND = 16000
SB16_BYTES_PER_SECOND = 44100 * 4


class InstalledDesk(xdesk.Desk):
    """Xvfb, an empty folder to start in and a home of its own."""

    def __init__(self, program, home):
        self.empty = tempfile.mkdtemp(prefix="teasreel-empty-")
        super().__init__(self.empty)
        self.program, self.home = program, home

    def __exit__(self, *exc):
        xdesk.shutil.rmtree(self.empty, ignore_errors=True)
        return super().__exit__(*exc)

    def start(self):
        self.env["HOME"] = self.home
        self.env.pop("XDG_DATA_HOME", None)
        self.stdout_path = os.path.join(self.tmp, "stdout.txt")
        self.stderr_path = os.path.join(self.tmp, "stderr.txt")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.viewer = xdesk.subprocess.Popen([self.program], cwd=self.run_dir, env=self.env,
                                                 stdin=xdesk.subprocess.DEVNULL, stdout=out, stderr=err)
        self.started = time.monotonic()


def audio_rate(desk, seconds=2.0):
    """Bytes a second the viewer's audio device takes, measured over a while."""
    path = desk.env["SDL_DISKAUDIOFILE"]
    size = lambda: os.path.getsize(path) if os.path.exists(path) else 0
    first, start = size(), time.monotonic()
    time.sleep(seconds)
    return (size() - first) / (time.monotonic() - start)


def show_once(program, home, shot_path=None):
    """Runs the installed viewer from an empty folder: returns its audio rate
    once the first picture shows, with the window closed again."""
    with InstalledDesk(program, home) as desk:
        desk.start()
        desk.wait_window()
        picture = desk.wait_picture(timeout=30)
        require(picture is not None, "no picture showed: the screen stayed black; stderr:\n" + desk.stderr())
        if shot_path:
            picture.write_png(shot_path)
        rate = audio_rate(desk)
        desk.close_window()
        status = desk.wait_exit(10)
        require(status == 0, f"closing the window: {xdesk.exit_name(status)}; stderr:\n{desk.stderr()}")
        require(os.listdir(desk.run_dir) == [], f"the viewer wrote into the folder it started in: "
                                                f"{os.listdir(desk.run_dir)}")
        require("Setup loaded." in desk.stdout(), "the viewer did not read its settings:\n" + desk.stdout())
        return rate, desk.stderr()


def check_per_user_folder(home, data_dir):
    folder = os.path.join(home, ".local", "share", "teasreel")
    require(os.path.isdir(folder), f"no per-user show folder {folder}")
    names = sorted(n for n in os.listdir(data_dir) if n != "SOUND.CFG")
    for name in names:
        path = os.path.join(folder, name)
        require(os.path.islink(path) and os.readlink(path) == os.path.join(data_dir, name),
                f"{path} is no link to the installed {name}")
    settings = os.path.join(folder, "SOUND.CFG")
    require(os.path.isfile(settings) and not os.path.islink(settings), "no SOUND.CFG of the user's own")
    return folder


def setup_saves_sb16(program, home):
    """teasreel-setup from an empty folder, Sound Blaster 16 at 44100 Hz saved:
    the screen it leaves behind."""
    empty = tempfile.mkdtemp(prefix="teasreel-setup-empty-")
    saved_home = os.environ.get("HOME")
    os.environ["HOME"] = home
    try:
        terminal = test_terminal.Terminal(["/usr/bin/env", program], empty)  # a path with spaces stays whole
        terminal.wait_for("Main Menu")
        terminal.keys(test_terminal.SB16_44100)
        status = terminal.finish()
        require(status == 0, f"teasreel-setup ended with {status}")
        require(os.listdir(empty) == [], f"setup wrote into the folder it started in: {os.listdir(empty)}")
        return [line.rstrip() for line in terminal.screen.display if line.strip()]
    finally:
        if saved_home is None:
            os.environ.pop("HOME", None)
        else:
            os.environ["HOME"] = saved_home
        xdesk.shutil.rmtree(empty, ignore_errors=True)


def tool_checks_before_the_first_start(tool, home, data_dir):
    """teasreel-tool check from an empty folder before the show has made its
    folder: the installed files the show will use, and nothing made."""
    empty = tempfile.mkdtemp(prefix="teasreel-tool-empty-")
    try:
        env = dict(os.environ, HOME=home)
        env.pop("XDG_DATA_HOME", None)
        done = xdesk.subprocess.run([tool, "check"], cwd=empty, env=env, capture_output=True, text=True, timeout=60)
        require(done.returncode == 0 and "The show would run to its end." in done.stdout,
                f"teasreel-tool check before the first start: status {done.returncode}\n{done.stdout}{done.stderr}")
        require(f"checking the installed files in {os.path.realpath(data_dir)}" in done.stdout,
                "teasreel-tool check did not read the installed files:\n" + done.stdout)
        require(os.listdir(home) == [] and os.listdir(empty) == [], "teasreel-tool check made files")
    finally:
        xdesk.shutil.rmtree(empty, ignore_errors=True)


def as_a_user(bin_dir, data_dir, shot_path=None):
    """The whole first-day story of an installation in bin_dir and data_dir."""
    home = tempfile.mkdtemp(prefix="teasreel-home-")
    try:
        viewer = os.path.join(bin_dir, "teasreel")
        tool = os.path.join(bin_dir, "teasreel-tool")
        if os.path.exists(tool):
            tool_checks_before_the_first_start(tool, home, data_dir)
        rate, stderr = show_once(viewer, home, shot_path)
        folder = check_per_user_folder(home, data_dir)
        require(f"made the show folder {folder}" in stderr, "first start did not say where the folder is:\n" + stderr)
        settings = os.path.join(folder, "SOUND.CFG")
        with open(settings, "rb") as f:
            require(f.read() == DEFAULT_RECORD, "the first SOUND.CFG is not the default record")
        require(abs(rate - DEFAULT_BYTES_PER_SECOND) < DEFAULT_BYTES_PER_SECOND * 0.3,
                f"the default settings play {rate:.0f} bytes a second, not {DEFAULT_BYTES_PER_SECOND}")

        lines = setup_saves_sb16(os.path.join(bin_dir, "teasreel-setup"), home)
        own = ["Setup file saved.", "Type TEASREEL to view the slideshow."]
        require(own[0] in lines and lines[lines.index(own[0]) + 1] == own[1],
                "setup's own lines are missing:\n" + "\n".join(lines))
        # The machine's line after them, wrapped at 80 columns by the terminal.
        added = "".join(lines[lines.index(own[1]) + 1:])
        said = "SOUND.CFG is in ~/.local/share/teasreel: type "
        require(added.startswith(said) and added.endswith(" to view the slideshow."),
                "setup's last line does not say where the settings are:\n" + "\n".join(lines))
        command = added[len(said):-len(" to view the slideshow.")]
        require(command in ("teasreel", viewer), f"setup names the command {command!r}, not {viewer}")
        with open(settings, "rb") as f:
            require(f.read() == SB16_44100_RECORD, "setup did not save Sound Blaster 16 at 44100 Hz")

        rate, stderr = show_once(viewer, home)
        require("made the show folder" not in stderr, "the second start made the folder again")
        require(abs(rate - SB16_BYTES_PER_SECOND) < SB16_BYTES_PER_SECOND * 0.3,
                f"after setup the show plays {rate:.0f} bytes a second, not {SB16_BYTES_PER_SECOND}")
    finally:
        xdesk.shutil.rmtree(home, ignore_errors=True)
