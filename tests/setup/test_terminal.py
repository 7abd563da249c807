#!/usr/bin/python3
"""setup as a user runs it: the real program in a pseudo-terminal, the screen
read back through a terminal emulator (pyte).

usage: test_terminal.py SETUP [DIST_DIR]
DIST_DIR, where the viewer's teasreel-sim is built, is for the check that the
viewer reads the file setup writes; it is skipped while that program is missing.
"""
import curses
import fcntl
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import pexpect
import pyte

SETUP = None
DIST_DIR = None
SHOW_FILE = "TEASREEL.DSM"
TERM = "xterm-256color"

# What the terminal sends for the keys, in the keypad mode the program asks for.
curses.setupterm(TERM, os.open(os.devnull, os.O_WRONLY))
KEYS = {
    "Up": curses.tigetstr("kcuu1").decode(),
    "Down": curses.tigetstr("kcud1").decode(),
    "Enter": "\r",
    "Esc": "\x1b",
    "Ctrl+C": "\x03",
    "Ctrl+\\": "\x1c",
    "Alt+x": "\x1bx",
    "unknown sequence": "\x1b[99~",
}

# Sound Blaster 16 (card 4) at 44100 Hz (rate 7 from 2), then Save and Exit.
SB16_44100 = ["Enter"] + ["Down"] * 3 + ["Enter"] * 4 + ["Down"] * 5 + ["Enter", "Enter"]

# Runs the program, then reports its exit status and the terminal's modes.
AFTERWARDS = r"""
import signal, subprocess, sys
KEYBOARD_SIGNALS = (signal.SIGINT, signal.SIGQUIT)
for number in KEYBOARD_SIGNALS:  # Ctrl+C and Ctrl+\ are for the program only
    signal.signal(number, signal.SIG_IGN)
program = subprocess.Popen([sys.argv[1]],
                           preexec_fn=lambda: [signal.signal(n, signal.SIG_DFL) for n in KEYBOARD_SIGNALS])
open(sys.argv[2], "w").write(str(program.pid))
status = program.wait()
print("STATUS=%d" % (status if status >= 0 else 128 - status))
print("STTY=" + subprocess.run(["stty", "-a"], capture_output=True, text=True).stdout.replace("\n", " "))
"""


class Terminal:
    """A pseudo-terminal of the given size with a program in it."""

    def __init__(self, argv, cwd, rows=25, cols=80, lang="C.UTF-8", term=TERM):
        env = dict(os.environ, TERM=term, LANG=lang, LC_ALL=lang)
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.child = pexpect.spawn(argv[0], argv[1:], cwd=cwd, env=env, dimensions=(rows, cols))
        self.ended = False

    def pump(self, seconds=0.2):
        """Reads what the program writes until it has been quiet a while."""
        end = time.time() + seconds
        while time.time() < end and not self.ended:
            try:
                data = self.child.read_nonblocking(65536, timeout=0.05)
                self.stream.feed(data)
                end = max(end, time.time() + 0.1)
            except pexpect.TIMEOUT:
                pass
            except pexpect.EOF:
                self.ended = True

    def wait_for(self, text, seconds=5):
        end = time.time() + seconds
        while time.time() < end:
            if any(text in line for line in self.screen.display):
                return
            if self.ended:
                break
            self.pump(0.1)
        raise AssertionError("never showed %r; the screen:\n%s" % (text, "\n".join(self.screen.display)))

    def keys(self, names):
        for name in names:
            self.child.send(KEYS[name])
            self.pump(0.15 if name == "Esc" else 0.03)
        self.pump(0.2)

    def finish(self, seconds=5):
        end = time.time() + seconds
        while not self.ended and time.time() < end:
            self.pump(0.1)
        self.child.close()
        return self.child.exitstatus

    def row(self, y):
        return self.screen.display[y]

    def cell(self, x, y):
        return self.screen.buffer[y][x]


class SetupInTerminal(unittest.TestCase):
    def setUp(self):
        # The folder holds a data file of the show, as build/dist does: setup
        # writes its file there, not in the per-user show folder.
        self.folder = tempfile.mkdtemp(prefix="setup_terminal_")
        open(os.path.join(self.folder, SHOW_FILE), "wb").close()
        self.terminals = []

    def tearDown(self):
        for terminal in self.terminals:
            if terminal.child.isalive():
                terminal.child.terminate(force=True)
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, argv=None, **options):
        terminal = Terminal(argv or [SETUP], self.folder, **options)
        self.terminals.append(terminal)
        return terminal

    def start_watched(self):
        """setup inside a wrapper that reports its status and the terminal modes after it."""
        pid_file = os.path.join(self.folder, "pid")
        terminal = self.start([sys.executable, "-c", AFTERWARDS, SETUP, pid_file])
        terminal.wait_for("Main Menu")
        with open(pid_file) as f:
            terminal.pid = int(f.read())
        return terminal

    def path(self, name):
        return os.path.join(self.folder, name)

    def assert_terminal_normal(self, terminal):
        text = "\n".join(terminal.screen.display)
        modes = text[text.index("STTY="):].replace("\n", "").split()
        for mode in ("echo", "icanon", "icrnl", "isig"):
            self.assertIn(mode, modes)
            self.assertNotIn("-" + mode, modes)

    def test_main_menu_as_the_user_sees_it(self):
        terminal = self.start()
        terminal.wait_for("Main Menu")
        terminal.pump(0.3)
        self.assertEqual(terminal.row(10)[29:51], "┌──── Main Menu ─────┐")
        self.assertEqual(terminal.row(11)[29:51], "│  Select Soundcard  │")
        self.assertEqual(terminal.row(12)[29:51], "│   Save and Exit    │")
        self.assertEqual(terminal.row(13)[29:51], "└────────────────────┘")
        self.assertEqual(terminal.row(9)[29:51], "▓" * 22)
        self.assertEqual(terminal.row(0)[0] + terminal.row(0)[79], "╔╗")
        self.assertIn("Digital Sound System Setup Program", terminal.row(1))
        self.assertEqual(terminal.row(24)[:21], " " * 21)
        self.assertNotEqual(terminal.row(24)[21], " ")
        # The highlight: blue on light grey across the inside; the other row
        # bright white on blue; the backdrop grey on black.
        for x in range(30, 50):
            self.assertEqual((terminal.cell(x, 11).fg, terminal.cell(x, 11).bg), ("blue", "white"), x)
            self.assertEqual(terminal.cell(x, 12).bg, "blue", x)
        self.assertEqual(terminal.cell(33, 12).fg, "white")
        self.assertTrue(terminal.cell(33, 12).bold)  # the bright foreground
        self.assertEqual(terminal.cell(29, 11).bg, "blue")
        self.assertEqual(terminal.cell(5, 5).bg, "black")
        # The cursor stays where the mode set left it.
        self.assertEqual((terminal.screen.cursor.x, terminal.screen.cursor.y), (0, 0))
        terminal.keys(["Esc"])
        self.assertEqual(terminal.finish(), 0)

    def save_sound_blaster_16(self):
        terminal = self.start_watched()
        terminal.keys(SB16_44100[:-1])
        # Back in the main menu with "Save and Exit" highlighted.
        terminal.wait_for("Main Menu")
        self.assertEqual(terminal.cell(33, 12).bg, "white")
        self.assertEqual(terminal.cell(33, 11).bg, "blue")
        terminal.keys(SB16_44100[-1:])
        terminal.wait_for("STTY=")
        terminal.finish()
        return terminal

    def test_save_sound_blaster_16_at_44100(self):
        terminal = self.save_sound_blaster_16()
        with open(self.path("SOUND.CFG"), "rb") as f:
            record = f.read()
        self.assertEqual(len(record), 8)
        self.assertEqual(record[0], 0x04)
        self.assertEqual(record[2:], bytes([0x20, 0x02, 0x07, 0x01, 0x44, 0xAC]))
        # The result lines stand on a cleared screen; the terminal is normal again.
        self.assertEqual(terminal.row(0).rstrip(), "Setup file saved.")
        self.assertEqual(terminal.row(1).rstrip(), "Type TEASREEL to view the slideshow.")
        self.assertEqual(terminal.row(2).rstrip(), "STATUS=0")
        self.assertNotIn("▓", "".join(terminal.screen.display))
        self.assert_terminal_normal(terminal)

    def test_viewer_reads_the_file(self):
        viewer = os.path.join(DIST_DIR or "", "teasreel-sim")
        if not DIST_DIR or not os.access(viewer, os.X_OK):
            self.skipTest("teasreel-sim is not built")
        self.save_sound_blaster_16()
        run = subprocess.run([viewer, "--max-seconds", "5", "--key", "100 Esc"], cwd=self.folder,
                             capture_output=True, text=True, timeout=120)
        self.assertIn("Setup loaded.", run.stdout.splitlines(), run.stdout + run.stderr)

    def test_escape_aborts_and_keeps_the_file(self):
        old = b"old file, not a record"
        with open(self.path("SOUND.CFG"), "wb") as f:
            f.write(old)
        terminal = self.start_watched()
        terminal.keys(["Enter", "Down", "Enter", "Esc"])  # into the port menu and out
        terminal.wait_for("Main Menu")
        terminal.keys(["Esc"])
        terminal.wait_for("STTY=")
        terminal.finish()
        self.assertEqual(terminal.row(0).rstrip(), "Setup aborted.")
        self.assertEqual(terminal.row(1).rstrip(), "STATUS=0")
        with open(self.path("SOUND.CFG"), "rb") as f:
            self.assertEqual(f.read(), old)
        self.assertEqual(sorted(os.listdir(self.folder)), sorted(["SOUND.CFG", "pid", SHOW_FILE]))
        self.assert_terminal_normal(terminal)

    def test_signals_give_the_terminal_back(self):
        for how, status in (("Ctrl+C", 128 + signal.SIGINT), ("Ctrl+\\", 128 + signal.SIGQUIT),
                            (signal.SIGTERM, 128 + signal.SIGTERM), (signal.SIGHUP, 128 + signal.SIGHUP)):
            with self.subTest(how=str(how)):
                terminal = self.start_watched()
                terminal.keys(["Enter"])
                if how in KEYS:
                    terminal.keys([how])
                else:
                    os.kill(terminal.pid, how)
                terminal.wait_for("STTY=")
                terminal.finish()
                self.assertIn("STATUS=%d" % status, "\n".join(terminal.screen.display))
                self.assert_terminal_normal(terminal)
                self.assertFalse(os.path.exists(self.path("SOUND.CFG")))

    def test_alt_keys_are_not_esc(self):
        # A terminal sends Alt+x, and keys its description lacks, as Esc and
        # more: neither closes a menu as Esc would.
        terminal = self.start()
        terminal.wait_for("Main Menu")
        terminal.keys(["Enter", "Alt+x", "unknown sequence", "Down"])
        self.assertIn("Select Soundcard", terminal.row(8))
        self.assertEqual(terminal.cell(30, 11).bg, "white")  # Down still moved to Sound Blaster 2.01
        terminal.keys(["Esc", "Esc"])
        terminal.wait_for("Setup aborted.")
        self.assertEqual(terminal.finish(), 0)

    def test_two_escs_in_one_write_are_two_presses(self):
        # A fast typist, or a terminal that sends what it has in one write:
        # Esc after Esc is no Alt sequence, while Esc then Alt+x still drops the x.
        for before, burst, aborted in ((["Enter"], "\x1b\x1b", True),
                                       (["Enter", "Enter"], "\x1b\x1b\x1b", True),
                                       (["Enter"], "\x1b\x1bx", False)):
            with self.subTest(before=before, burst=burst):
                terminal = self.start_watched()
                terminal.keys(before)
                terminal.child.send(burst)
                terminal.pump(0.5)
                if aborted:
                    terminal.wait_for("STTY=")
                    self.assertEqual(terminal.row(0).rstrip(), "Setup aborted.")
                    self.assertEqual(terminal.row(1).rstrip(), "STATUS=0")
                    self.assert_terminal_normal(terminal)
                else:
                    # Back in the main menu, the card menu closed, nothing else done.
                    self.assertFalse(terminal.ended)
                    self.assertNotIn("Select Soundcard", terminal.row(8))
                    self.assertEqual(terminal.row(10)[29:51], "┌──── Main Menu ─────┐")
                    self.assertEqual(terminal.cell(33, 11).bg, "white")
                    terminal.keys(["Esc"])
                    terminal.wait_for("Setup aborted.")
                terminal.finish()
                self.assertFalse(os.path.exists(self.path("SOUND.CFG")))

    def test_terminal_gone_without_a_hangup_signal(self):
        # A pseudo-terminal that is not the program's controlling terminal:
        # when its other side closes, no SIGHUP comes; the reads find the end.
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        env = dict(os.environ, TERM=TERM, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        program = subprocess.Popen([SETUP], stdin=slave, stdout=slave, stderr=slave, cwd=self.folder, env=env,
                                   start_new_session=True)
        os.close(slave)
        shown = b""
        end = time.time() + 10
        while b"Main Menu" not in shown and time.time() < end:
            if select.select([master], [], [], 0.1)[0]:
                shown += os.read(master, 65536)
        self.assertIn(b"Main Menu", shown)
        os.close(master)
        end = time.time() + 5
        status = None
        while status is None and time.time() < end:
            pid, raw, usage = os.wait4(program.pid, os.WNOHANG)
            if pid != 0:
                status = os.waitstatus_to_exitcode(raw)
            else:
                time.sleep(0.05)
        if status is None:
            busy = open("/proc/%d/stat" % program.pid).read().split()[13:15]
            program.kill()
            program.wait()
            self.fail("setup still runs 5 s after its terminal went away, %s ticks of CPU" % "+".join(busy))
        self.assertEqual(status, 128 + signal.SIGHUP)
        self.assertLess(usage.ru_utime + usage.ru_stime, 1.0)
        self.assertFalse(os.path.exists(self.path("SOUND.CFG")))

    def test_small_terminal_gets_a_message_until_resized(self):
        terminal = self.start(rows=20, cols=60)
        terminal.wait_for("needs a terminal of at least 80x25")
        self.assertIn("this one is 60x20", terminal.row(0))
        self.assertIn("Ctrl+C", terminal.row(1))
        self.assertNotIn("Main Menu", "".join(terminal.screen.display))
        # Keys typed at the message do not reach the menus nobody can see.
        terminal.keys(["Down", "Enter", "Enter"])
        self.assertFalse(terminal.ended)
        # Made large enough, it shows the program's screen, as it was.
        terminal.screen.resize(30, 100)
        terminal.child.setwinsize(30, 100)
        terminal.wait_for("Main Menu")
        self.assertEqual(terminal.row(10)[29:51], "┌──── Main Menu ─────┐")
        self.assertEqual(terminal.cell(33, 11).bg, "white")
        self.assertNotIn("needs a terminal", "".join(terminal.screen.display))
        terminal.keys(["Esc"])
        terminal.wait_for("Setup aborted.")
        self.assertEqual(terminal.finish(), 0)
        self.assertFalse(os.path.exists(self.path("SOUND.CFG")))

    def test_result_lines_redirected_to_a_file(self):
        # The menus still show on the terminal; the result lines go to the file.
        terminal = self.start(["/bin/sh", "-c", '"$0" > result.txt; echo "STATUS=$?"', SETUP])
        terminal.wait_for("Main Menu")
        terminal.keys(["Down", "Enter"])
        terminal.wait_for("STATUS=0")
        terminal.finish()
        with open(self.path("result.txt")) as f:
            self.assertEqual(f.read(), "Setup file saved.\nType TEASREEL to view the slideshow.\n")
        with open(self.path("SOUND.CFG"), "rb") as f:
            self.assertEqual(f.read()[2:], bytes([0x20, 0x02, 0x07, 0x01, 0x80, 0x3E]))

    def test_terminals_it_cannot_draw_on(self):
        for term in ("dumb", "no-such-terminal"):
            with self.subTest(term=term):
                terminal = self.start(term=term)
                terminal.wait_for('cannot use the terminal type "%s"' % term)
                self.assertEqual(terminal.finish(), 1)
                self.assertNotIn("Digital Sound System", "".join(terminal.screen.display))
                self.assertFalse(os.path.exists(self.path("SOUND.CFG")))

    def test_eight_colours_and_no_unicode(self):
        # An 8-colour terminal in the C locale: lines from the terminal's own
        # line set, bright colours as bold. (xterm-color: pyte knows no
        # repeat-character sequence, which the newer descriptions use.)
        terminal = self.start(lang="C", term="xterm-color")
        terminal.stream.use_utf8 = False  # such a terminal switches character sets
        terminal.wait_for("Main Menu")
        terminal.pump(0.3)
        self.assertEqual(terminal.row(10)[29:51], "┌──── Main Menu ─────┐")
        self.assertEqual(terminal.row(13)[29:51], "└────────────────────┘")
        self.assertEqual(terminal.row(11)[29], "│")
        self.assertEqual(terminal.row(0)[0:2] + terminal.row(2)[79], "┌─┘")
        self.assertEqual(terminal.row(5), "▒" * 80)
        self.assertEqual((terminal.cell(33, 11).fg, terminal.cell(33, 11).bg), ("blue", "white"))
        self.assertFalse(terminal.cell(33, 11).bold)
        self.assertEqual((terminal.cell(33, 12).fg, terminal.cell(33, 12).bg), ("white", "blue"))
        self.assertTrue(terminal.cell(33, 12).bold)
        terminal.keys(["Esc"])
        self.assertEqual(terminal.finish(), 0)


if __name__ == "__main__":
    SETUP = os.path.abspath(sys.argv[1])
    DIST_DIR = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
    unittest.main(argv=[sys.argv[0]], verbosity=2)
