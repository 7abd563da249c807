#!/usr/bin/python3
"""The README's "Make your own show" as a user follows it: every command of its
shell blocks, run as written in a copy of the show folder with a home of its
own that holds the files the commands name (a photo, a sound, a BDF font).
Each must succeed, and what they made must be what the show then shows.

usage: test_readme_own_show.py README.md DIST_DIR TEASREEL_SIM
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

import numpy
from PIL import Image


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def section_commands(readme):
    """The command lines of the section's ```sh blocks (comments cut off) and of its text."""
    text = open(readme, encoding="utf-8").read()
    start = text.find("\n## Make your own show")
    if start < 0:
        fail("README.md has no section \"Make your own show\"")
    end = text.find("\n## ", start + 1)
    section = text[start:end if end > 0 else len(text)]
    commands = []
    for block in re.findall(r"```sh\n(.*?)```", section, re.S):
        for line in block.splitlines():
            line = line.split("  #")[0].strip()
            if line and not line.startswith("#"):
                commands.append(line)
    # and those given in the text, after the copy is made
    inline = re.findall(r"`(\./teasreel-tool [^`]+)`", re.sub(r"```.*?```", "", section, flags=re.S))
    return commands[:1] + inline + commands[1:]


def bdf_font(path):
    """A 5x7 BDF of every printable ASCII character, each a box with the code's bits."""
    glyphs = []
    for code in range(33, 127):
        rows = ["F8"] + ["%02X" % (0x88 | ((code >> k) & 1) << 5) for k in range(5)] + ["F8"]
        glyphs.append("STARTCHAR c%d\nENCODING %d\nSWIDTH 600 0\nDWIDTH 6 0\nBBX 5 7 0 0\nBITMAP\n%s\nENDCHAR\n"
                      % (code, code, "\n".join(rows)))
    with open(path, "w") as f:
        f.write("STARTFONT 2.1\nFONT -test-readme-medium-r-normal--10-100-75-75-c-60-iso10646-1\n"
                "SIZE 10 75 75\nFONTBOUNDINGBOX 6 10 0 -2\nSTARTPROPERTIES 2\nFONT_ASCENT 8\nFONT_DESCENT 2\n"
                "ENDPROPERTIES\nCHARS %d\n%sENDFONT\n" % (len(glyphs), "".join(glyphs)))


def main():
    readme, dist, sim = sys.argv[1:4]
    commands = section_commands(readme)
    copy = "cp -r build/dist ~/myshow && cd ~/myshow"
    if copy not in commands:
        fail("the section no longer starts with: " + copy)
    home = tempfile.mkdtemp(prefix="readme_home_")
    try:
        # What the commands take from the user's home.
        Image.effect_mandelbrot((800, 600), (-2.2, -1.2, 0.8, 1.2), 60).convert("RGB").save(
            os.path.join(home, "holiday.jpg"), quality=90)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=660:duration=1.5",
                        "-ac", "2", os.path.join(home, "whoosh.flac")], check=True)
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        import tracker_files as t
        t.write_mod(os.path.join(home, "song.mod"), [0],
                    [{r: [(0, "C-2" if r % 16 == 0 else "G-2", 1, None, None)] for r in range(0, 64, 8)}],
                    [t.mod_sample(t.sine_cycle(32) * 4, 64, loop=(0, 128))])
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=5",
                        "-pix_fmt", "yuv420p", os.path.join(home, "clip.mp4")], check=True)
        os.mkdir(os.path.join(home, "fonts"))
        bdf_font(os.path.join(home, "fonts", "6x10.bdf"))
        # build/dist, as the README's top folder has it.
        top = os.path.join(home, "teasreel")
        os.makedirs(os.path.join(top, "build"))
        shutil.copytree(dist, os.path.join(top, "build", "dist"), symlinks=True)
        env = dict(os.environ, HOME=home)
        env.pop("XDG_DATA_HOME", None)
        show = os.path.join(home, "myshow")
        # The commands' files in /tmp go to a /tmp of this run's own.
        os.mkdir(os.path.join(home, "tmp"))
        ran = []
        for command in commands:
            if "teasreel-record" in command:
                continue  # the recording has tests of its own, and takes a while
            cwd = top if command == copy else show
            done = subprocess.run(["bash", "-c", command.replace("/tmp/", home + "/tmp/")], cwd=cwd, env=env,
                                  capture_output=True, text=True, timeout=300)
            if done.returncode != 0:
                fail(f"README command `{command}` failed with status {done.returncode}:\n{done.stdout}{done.stderr}")
            ran.append(command)
            print("ok:", command)
        for wanted in ("picture import", "picture export", "anim import", "anim export", "font import", "module import",
                       "module render",
                       "sound import", "check"):
            if not any(wanted in command for command in ran):
                fail(f"the section has no `{wanted}` command any more")

        # The slide the README made is what the simulated PC shows, apart from its caption.
        exported = next(shlex.split(c)[-1] for c in ran if "picture export" in c).replace("/tmp/", home + "/tmp/")
        slide = numpy.asarray(Image.open(exported).convert("RGB"))
        frames = os.path.join(home, "frames")
        subprocess.run([sim, "--key", "20000 Esc", "--max-seconds", "20", "--every-frame", "--frames", frames],
                       cwd=show, capture_output=True, timeout=300)
        best = min(int((numpy.asarray(Image.open(os.path.join(frames, name)).convert("RGB")) != slide).any(axis=2).sum())
                   for name in sorted(os.listdir(frames)))
        if not 0 < best < 400:
            fail(f"no frame of the show is the imported slide with its caption (closest differs in {best} pixels)")
        print(f"the show shows the imported slide: {best} pixels differ, the caption's")
    finally:
        shutil.rmtree(home, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
