#!/usr/bin/python3
"""The Debian package: built by the target `deb`, its control fields, file
list and lintian's verdict; as root, installed with dpkg, used as a user would
and removed again, leaving nothing behind.

usage: test_deb.py BUILD_DIR [PROGRAM...]
PROGRAM: the further programs the build installs (teasreel-record, ...).
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import installed  # noqa: E402
import test_install  # noqa: E402
from installed import require  # noqa: E402


def run(*argv, **options):
    return subprocess.run(list(argv), capture_output=True, text=True, **options)


def build_package(build):
    made = run("cmake", "--build", build, "--target", "deb")
    require(made.returncode == 0, f"building the package failed:\n{made.stdout}\n{made.stderr}")
    packages = glob.glob(os.path.join(build, "packages", "teasreel_*.deb"))
    require(packages, "no teasreel_*.deb in " + os.path.join(build, "packages"))
    return max(packages, key=os.path.getmtime)


def check_control(deb):
    fields = {}
    for name in ("Package", "Version", "Architecture", "Section", "Priority", "Maintainer",
                 "Depends", "Description", "Installed-Size"):
        fields[name] = run("dpkg-deb", "-f", deb, name).stdout.rstrip("\n")
    arch = run("dpkg", "--print-architecture").stdout.strip()
    require(fields["Package"] == "teasreel", f"Package: {fields['Package']}")
    require(fields["Architecture"] == arch, f"Architecture: {fields['Architecture']}, not {arch}")
    require(fields["Section"] == "games", f"Section: {fields['Section']}")
    require(fields["Priority"] == "optional", f"Priority: {fields['Priority']}")
    require(os.path.basename(deb) == f"teasreel_{fields['Version']}_{arch}.deb", f"file name {deb}")
    require("<" in fields["Maintainer"] and "@" in fields["Maintainer"], f"Maintainer: {fields['Maintainer']}")
    # shlibdeps: the libraries the programs link, with the versions they need.
    depends = {d.strip().split(" ")[0]: d.strip() for d in fields["Depends"].split(",")}
    for library in ("libc6", "libsdl2-2.0-0", "libmikmod3", "libncursesw6", "libstdc++6"):
        require(library in depends and "(>=" in depends[library], f"Depends lacks {library}: {fields['Depends']}")
    description = fields["Description"].split("\n")
    require("HUEBLOX" in description[0] and len(description) >= 4, f"Description:\n{fields['Description']}")
    require(all(line.startswith(" ") and len(line) <= 80 for line in description[1:]),
            "the long description is not indented lines of at most 80 characters")


def check_contents(deb, programs):
    listed = run("dpkg-deb", "-c", deb).stdout.splitlines()
    files = {}
    for line in listed:
        mode, owner, _, _, _, path = line.split(None, 5)
        if not mode.startswith("d"):
            files[path[2:]] = (mode, owner)
        require(owner == "root/root", f"{path} belongs to {owner}")
    want = {"usr/" + f for f in test_install.expected_files("games")}
    want |= {f"usr/games/{p}" for p in programs} | {f"usr/share/man/man6/{p}.6.gz" for p in programs}
    require(set(files) == want, f"missing: {sorted(want - set(files))}; extra: {sorted(set(files) - want)}")
    for path, (mode, _) in files.items():
        require(mode == ("-rwxr-xr-x" if path.startswith("usr/games/") else "-rw-r--r--"), f"{path}: {mode}")
    return sorted("/" + f for f in files)


def check_lintian(deb):
    verdict = run("lintian", "--fail-on", "error", deb)
    errors = [line for line in verdict.stdout.splitlines() if line.startswith("E:")]
    require(verdict.returncode == 0 and not errors, f"lintian:\n{verdict.stdout}{verdict.stderr}")
    return verdict.stdout


def installed_status():
    return run("dpkg-query", "-W", "-f=${Status}", "teasreel").stdout


def compiled_in_data_folder():
    """A copy of the installed viewer away from /usr finds the data where the
    package was configured to put them."""
    tmp = tempfile.mkdtemp(prefix="teasreel-moved-")
    try:
        os.makedirs(os.path.join(tmp, "elsewhere", "bin"))
        os.makedirs(os.path.join(tmp, "home"))
        os.makedirs(os.path.join(tmp, "empty"))
        viewer = os.path.join(tmp, "elsewhere", "bin", "teasreel")
        shutil.copy("/usr/games/teasreel", viewer)
        env = dict(os.environ, HOME=os.path.join(tmp, "home"), SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        env.pop("XDG_DATA_HOME", None)
        show = subprocess.Popen([viewer], cwd=os.path.join(tmp, "empty"), env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        folder = os.path.join(tmp, "home", ".local", "share", "teasreel")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not os.path.exists(os.path.join(folder, "SOUND.CFG")):
            time.sleep(0.05)
        show.terminate()
        show.wait()
        require(os.path.islink(os.path.join(folder, "TITLE1.DAT")) and
                os.readlink(os.path.join(folder, "TITLE1.DAT")) == "/usr/share/teasreel/TITLE1.DAT",
                "a moved viewer does not find /usr/share/teasreel: " + show.stderr.read().decode())
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def install_use_remove(deb, files, shot_dir):
    before = installed_status()
    if "ok installed" in before:
        print("teasreel is installed on this machine already: not installing the package over it")
        return
    try:
        done = run("dpkg", "-i", deb)
        require(done.returncode == 0, f"dpkg -i:\n{done.stdout}{done.stderr}")
        require("warning" not in done.stderr.lower(), f"dpkg -i warns:\n{done.stderr}")
        require(installed_status() == "install ok installed", f"status after dpkg -i: {installed_status()}")
        owned = set(run("dpkg", "-L", "teasreel").stdout.split())
        require(set(files) <= owned, f"dpkg does not know {sorted(set(files) - owned)}")
        installed.as_a_user("/usr/games", "/usr/share/teasreel",
                            os.path.join(shot_dir, "deb_viewer_first_picture.png"))
        compiled_in_data_folder()
    finally:
        removed = run("dpkg", "--purge", "teasreel")
    require(removed.returncode == 0, f"dpkg --purge:\n{removed.stdout}{removed.stderr}")
    require("warning" not in removed.stderr.lower(), f"dpkg --purge warns:\n{removed.stderr}")
    left = [f for f in files if os.path.lexists(f)]
    left += [d for d in ("/usr/share/teasreel", "/usr/share/doc/teasreel") if os.path.lexists(d)]
    require(not left, f"left after removal: {left}")
    require("ok installed" not in installed_status(), f"status after removal: {installed_status()}")


def main():
    build = os.path.abspath(sys.argv[1])
    programs = sys.argv[2:]
    os.environ.pop("XDG_DATA_HOME", None)
    deb = build_package(build)
    check_control(deb)
    files = check_contents(deb, programs)
    print(check_lintian(deb), end="")
    if os.geteuid() == 0:
        install_use_remove(deb, files, os.path.join(build, "tests"))
    else:
        print("not root: the package is not installed")
    print(f"package {os.path.basename(deb)}: ok")


if __name__ == "__main__":
    main()
