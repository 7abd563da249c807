#!/usr/bin/python3
"""setup-sim, the unchanged setup on the simulated PC: what it prints, the exit
status (0 on every outcome) and the file it leaves.

usage: test_sim_program.py SETUP_SIM
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SETUP_SIM = None
DEFAULTS = bytes([0x01, 0x00, 0x20, 0x02, 0x07, 0x01, 0x80, 0x3E])


def key_script(names):
    return "".join("%d %s\n" % (100 * (i + 1), name) for i, name in enumerate(names))


class SetupSim(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="setup_sim_")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def run_setup(self, names, *options):
        with open(os.path.join(self.folder, "keys.txt"), "w") as f:
            f.write(key_script(names))
        return subprocess.run([SETUP_SIM, "--keys", "keys.txt", *options], cwd=self.folder,
                              capture_output=True, text=True, timeout=60)

    def config(self):
        with open(os.path.join(self.folder, "SOUND.CFG"), "rb") as f:
            return f.read()

    def test_outcomes(self):
        cases = [
            ("save", ["Down", "Enter"], None,
             "Setup file saved.\nType TEASREEL to view the slideshow.\n", DEFAULTS),
            ("abort", ["Esc"], b"kept", "Setup aborted.\n", b"kept"),
            ("save over", ["Down", "Enter"], b"older file",
             "Setup file saved.\nType TEASREEL to view the slideshow.\n", DEFAULTS),
            ("cannot write", ["Down", "Enter"], "folder", "Error saviing SOUND.CFG file.\n", "folder"),
        ]
        for what, names, before, output, after in cases:
            with self.subTest(what):
                self.tearDown()
                self.setUp()
                path = os.path.join(self.folder, "SOUND.CFG")
                if before == "folder":
                    os.mkdir(path)
                elif before is not None:
                    with open(path, "wb") as f:
                        f.write(before)
                run = self.run_setup(names)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stdout, output)
                if after == "folder":
                    self.assertTrue(os.path.isdir(path))
                else:
                    self.assertEqual(self.config(), after)
                self.assertEqual(sorted(os.listdir(self.folder)), ["SOUND.CFG", "keys.txt"])

    def test_screen_with_the_rate_menu_open(self):
        # The keys end with the rate menu open; the run stops there.
        run = self.run_setup(["Enter", "Down", "Down", "Down", "Enter", "Enter", "Enter", "Enter", "Down"],
                             "--text-screen", "screen.txt")
        self.assertEqual(run.returncode, 125)
        with open(os.path.join(self.folder, "screen.txt"), encoding="utf-8") as f:
            rows = f.read().split("\n")
        self.assertEqual(rows[7][27:53], "┌── Select Mixing Rate ──┐")
        self.assertEqual(rows[8][27:53], "│         8000 Hz        │")
        self.assertEqual(rows[11][27:53], "│        20000 hz        │")
        self.assertEqual(rows[16][27:53], "└────────────────────────┘")
        self.assertFalse(os.path.exists(os.path.join(self.folder, "SOUND.CFG")))


if __name__ == "__main__":
    SETUP_SIM = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]], verbosity=2)
