#!/usr/bin/python3
"""cmake --install into a temporary prefix, and what it installs.

usage: test_install.py BUILD_DIR files|user [SHOT_DIR] [PROGRAM...]
  files  the file list (also with DESTDIR), desktop entries, man pages, icons
  user   the installed viewer and setup run by a user with a fresh home
PROGRAM: the further programs the build installs (teasreel-record, ...).
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import installed  # noqa: E402
from installed import require  # noqa: E402

ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
DATA_FILES = (["TITLE1.DAT", "TITLE2.DAT"] + ["%08d.DAT" % n for n in range(1, 14)] +
              ["INFO%d.DAT" % n for n in range(1, 6)] +
              ["ANIM.DAT", "teasreel.fon", "BOOM.WAV", "TEASREEL.WAV", "TEASREEL.DSM", "SOUND.CFG"])


def expected_files(bindir="bin"):
    files = {f"{bindir}/teasreel", f"{bindir}/teasreel-setup",
             "share/applications/teasreel.desktop", "share/applications/teasreel-setup.desktop",
             "share/man/man6/teasreel.6.gz", "share/man/man6/teasreel-setup.6.gz",
             "share/doc/teasreel/README.md", "share/doc/teasreel/copyright",
             "share/doc/teasreel/changelog.gz"}
    files |= {f"share/teasreel/{name}" for name in DATA_FILES}
    files |= {f"share/icons/hicolor/{s}x{s}/apps/teasreel.png" for s in ICON_SIZES}
    return files


def listing(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def install(build, prefix, destdir=None):
    env = dict(os.environ)
    if destdir:
        env["DESTDIR"] = destdir
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, env=env,
                   stdout=subprocess.DEVNULL)


def check_list(found, programs, bindir="bin"):
    want = expected_files(bindir) | {f"{bindir}/{p}" for p in programs}
    want |= {f"share/man/man6/{p}.6.gz" for p in programs}
    extra = found - want
    require(want <= found, f"not installed: {sorted(want - found)}")
    require(not extra, f"installed but not expected: {sorted(extra)}")


def png_size_and_pixels(path):
    with open(path, "rb") as f:
        data = f.read()
    require(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    chunks, at = b"", 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            chunks += data[at + 8:at + 8 + length]
        at += 12 + length
    raw = zlib.decompress(chunks)
    require(depth == 8 and colour == 6, f"{path}: not 8-bit RGBA")
    stride, rows, prev = width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - 4] if x >= 4 else 0
            b, c = prev[x], (prev[x - 4] if x >= 4 else 0)
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def check_icons(share):
    for size in ICON_SIZES:
        path = os.path.join(share, f"icons/hicolor/{size}x{size}/apps/teasreel.png")
        width, height, rows = png_size_and_pixels(path)
        require((width, height) == (size, size), f"{path} is {width}x{height}")
        pixel = lambda x, y: rows[y][x * 4:x * 4 + 4]
        require(max(pixel(0, 0)[3], pixel(size - 1, size - 1)[3]) <= 64 and pixel(size // 2, 1)[3] == 255,
                f"{path}: not a rounded square with clear corners")
        # The letter: the logo's hues down the left stem, red at the top, purple at the foot.
        cell = max(2, size // 8)
        column = (size - 5 * cell) // 2 + cell // 2  # the middle of the left stem
        lit = [y for y in range(size) if max(pixel(column, y)[:3]) > 120]
        top, foot = pixel(column, lit[0] + cell // 2), pixel(column, lit[-1] - cell // 2)
        require(top[0] - max(top[1], top[2]) > 60, f"{path}: the H does not start red: {top[:3]}")
        require(foot[2] - foot[1] > 50 and foot[0] - foot[1] > 20, f"{path}: the H does not end purple: {foot[:3]}")
        colours = {rows[y][x:x + 3] for y in range(size) for x in range(0, size * 4, 4)}
        require(len(colours) >= 8, f"{path}: only {len(colours)} colours")


def check_man(share, programs):
    for program in programs:  # made from their --help: they render, and name the program
        path = os.path.join(share, "man/man6", program + ".6.gz")
        shown = subprocess.run(["man", "--warnings", "-l", path], capture_output=True, text=True,
                               env=dict(os.environ, MANWIDTH="80", MANPAGER="cat", LANG="C.UTF-8"))
        require(shown.returncode == 0 and not shown.stderr.strip() and f"{program} - " in shown.stdout,
                f"man -l {program}.6.gz: status {shown.returncode}\n{shown.stderr}{shown.stdout[:400]}")
        # The usage line is the SYNOPSIS, not the start of the DESCRIPTION.
        synopsis = re.search(r"(?m)^SYNOPSIS\n +(\S+)", shown.stdout)
        require(synopsis and synopsis.group(1) == program and "usage:" not in shown.stdout,
                f"man -l {program}.6.gz: no SYNOPSIS of {program}\n{shown.stdout[:600]}")
    for page, name in (("teasreel.6.gz", "teasreel"), ("teasreel-setup.6.gz", "teasreel-setup")):
        path = os.path.join(share, "man/man6", page)
        shown = subprocess.run(["man", "--warnings", "-l", path], capture_output=True, text=True,
                               env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="", PAGER="cat",
                                        MANPAGER="cat", LANG="C.UTF-8"))
        require(shown.returncode == 0, f"man -l {page}: status {shown.returncode}: {shown.stderr}")
        require(shown.stderr.strip() == "", f"man -l {page} warns:\n{shown.stderr}")
        text = shown.stdout
        for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "EXIT STATUS", "SEE ALSO"):
            require(heading in text, f"{page} has no {heading}")
        require(f"{name} - " in text, f"{page}: NAME does not name {name}")
        require(".local/share/teasreel" in text, f"{page} does not tell of the per-user show folder")
        if name == "teasreel":  # every option the viewer has is in its page
            options = subprocess.run([os.path.join(share, "..", "bin", name), "--help"], capture_output=True,
                                     text=True).stdout
            missing = sorted(set(re.findall(r"--[a-z][a-z-]+", options)) - set(re.findall(r"--[a-z][a-z-]+", text)))
            require(options and not missing, f"{page} lacks the options {missing}")


def exec_program(value):
    """The program an Exec value starts: the string's escapes undone, then a
    quoted argument's."""
    value = re.sub(r"\\(.)", lambda m: {"s": " ", "n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), m.group(1)), value)
    if value.startswith('"'):
        require(value.endswith('"'), f"Exec quoting: {value}")
        return re.sub(r"\\(.)", r"\1", value[1:-1])
    require(" " not in value, f"Exec with an unquoted space: {value}")
    return value


def check_desktop(share, bindir):
    for entry, exec_name, terminal in (("teasreel.desktop", "teasreel", "false"),
                                       ("teasreel-setup.desktop", "teasreel-setup", "true")):
        path = os.path.join(share, "applications", entry)
        check = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
        require(check.returncode == 0 and not check.stdout.strip(),
                f"desktop-file-validate {entry}:\n{check.stdout}{check.stderr}")
        with open(path) as f:
            keys = dict(line.strip().split("=", 1) for line in f if "=" in line)
        require(exec_program(keys["Exec"]) == os.path.join(bindir, exec_name), f"{entry}: Exec={keys['Exec']}")
        require(keys["Terminal"] == terminal, f"{entry}: Terminal={keys['Terminal']}")
        require(keys["Icon"] == "teasreel", f"{entry}: Icon={keys['Icon']}")


def case_files(build, programs):
    tmp = tempfile.mkdtemp(prefix="teasreel-install-")
    try:
        prefix = os.path.join(tmp, "prefix")
        install(build, prefix)
        check_list(listing(prefix), programs)
        share = os.path.join(prefix, "share")
        for name in DATA_FILES:
            if name == "SOUND.CFG":  # dist/ may hold the developer's own choice
                continue
            with open(os.path.join(share, "teasreel", name), "rb") as a, \
                 open(os.path.join(build, "dist", name), "rb") as b:
                require(a.read() == b.read(), f"the installed {name} is not the built one")
        with open(os.path.join(share, "teasreel", "SOUND.CFG"), "rb") as f:
            require(f.read() == installed.DEFAULT_RECORD, "the installed SOUND.CFG is not the default record")
        require(os.access(os.path.join(prefix, "bin", "teasreel-setup"), os.X_OK), "teasreel-setup cannot run")
        check_icons(share)
        check_man(share, programs)
        # The entries name the programs where they are installed.
        check_desktop(share, os.path.join(prefix, "bin"))

        # DESTDIR puts the same tree under it, for packagers.
        stage = os.path.join(tmp, "stage")
        install(build, "/opt/teasreel", destdir=stage)
        check_list(listing(os.path.join(stage, "opt/teasreel")), programs)
        require(set(os.listdir(stage)) == {"opt"}, f"DESTDIR install wrote outside its prefix: {os.listdir(stage)}")
        check_desktop(os.path.join(stage, "opt/teasreel/share"), "/opt/teasreel/bin")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def case_user(build, shot_dir):
    tmp = tempfile.mkdtemp(prefix="teasreel-install-")
    try:
        # An unusual prefix: the programs find their data beside their bin folder.
        prefix = os.path.join(tmp, "some where")
        install(build, prefix)
        check_desktop(os.path.join(prefix, "share"), os.path.join(prefix, "bin"))  # a quoted Exec
        shot = os.path.join(shot_dir, "installed_viewer_first_picture.png")
        installed.as_a_user(os.path.join(prefix, "bin"), os.path.join(prefix, "share", "teasreel"), shot)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    build, case = sys.argv[1], sys.argv[2]
    os.environ.pop("XDG_DATA_HOME", None)
    shot_dir, programs = sys.argv[3], sys.argv[4:]
    if case == "files":
        case_files(os.path.abspath(build), programs)
    elif case == "user":
        case_user(os.path.abspath(build), shot_dir)
    else:
        sys.exit(f"unknown case {case}")
    print(f"install {case}: ok")


if __name__ == "__main__":
    main()
