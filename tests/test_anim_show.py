#!/usr/bin/python3
"""The title animation inside the whole show, on the simulated PC.

Runs teasreel-sim in the folder of the shipped files and reads its log:
- every frame k of ANIM.DAT is shown k frame times (BIOS ticks) after the
  player started, so the N frames take N - 1 frame times;
- the DAC after the last frame holds the animation's last colours;
- the flash is 26 writes to DAC entry 0 on consecutive retraces with the
  levels 0, 5 .. 60, 60 .. 0;
- the fade-out of the animation's colours loads the running products of the
  multipliers and ends black;
- without ANIM.DAT the flash lights a screen that is all colour 0 and the
  fade-out is all black.

usage: test_anim_show.py TEASREEL_SIM DIST_DIR
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

BIOS_TICK_HZ = 1193182.0 / 65536.0
LOAD_CHUNKS = (11, 12, 15)  # colour, line delta, byte run: each ends with a DAC load
LINE = re.compile(r"^\s*(\d+)\.(\d{6}) s\s+frame\s+(\d+)\s+(.*)$")

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def fnv1a32(data):
    h = 0xCBF29CE484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h & 0xFFFFFFFF


def read_animation(path):
    """Frame count, DAC loads per frame, and the colours after the last frame."""
    data = open(path, "rb").read()
    frames = struct.unpack_from("<H", data, 6)[0]
    palette = bytearray(768)
    loads = []
    at = 128
    for _ in range(frames):
        size, _magic, chunks = struct.unpack_from("<IHH", data, at)
        chunk_at = at + 16
        count = 0
        for _ in range(chunks):
            chunk_size, kind = struct.unpack_from("<IH", data, chunk_at)
            if kind in LOAD_CHUNKS:
                count += 1
            if kind == 11:
                p = chunk_at + 6
                packets = struct.unpack_from("<H", data, p)[0]
                p += 2
                entry = 0
                for _ in range(packets):
                    entry += data[p]
                    n = data[p + 1] or 256
                    p += 2
                    palette[3 * entry:3 * (entry + n)] = data[p:p + 3 * n]
                    entry += n
                    p += 3 * n
            chunk_at += chunk_size
        loads.append(count)
        at += size
    return frames, loads, bytes(palette)


def parse_log(text):
    events = []
    for line in text.splitlines():
        m = LINE.match(line)
        if m:
            ns = int(m.group(1)) * 1000000000 + int(m.group(2)) * 1000
            events.append((ns, int(m.group(3)), m.group(4)))
    return events


def tick(ns):
    return int(ns * BIOS_TICK_HZ // 1000000000)


def main():
    sim, dist = sys.argv[1], sys.argv[2]
    frames, loads, last_palette = read_animation(os.path.join(dist, "ANIM.DAT"))
    with tempfile.TemporaryDirectory() as tmp:
        log_path = os.path.join(tmp, "run.log")
        run = subprocess.run([sim, "--log", log_path, "--max-seconds", "25"], cwd=dist,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        if not check(os.path.exists(log_path), "no log; status %d, %s" % (run.returncode, run.stderr[-500:])):
            return
        events = parse_log(open(log_path).read())

    dac = [(ns, frame, text) for ns, frame, text in events if text.startswith("dac ")]
    flash_at = next((i for i, e in enumerate(dac) if e[2].startswith("dac entry 0 (ports)")), None)
    if not check(flash_at is not None, "no write to DAC entry 0 through the ports"):
        return

    # The animation's loads stand right before the flash, after its black_palette.
    total = sum(loads)
    start = flash_at - total - 1
    check(start >= 0 and "all black" in dac[start][2], "the animation does not start with a black DAC load")
    t_start = dac[start][0]
    i = start + 1
    for k, n in enumerate(loads):
        for _ in range(n):
            ns = dac[i][0]
            elapsed = tick(ns) - tick(t_start)
            expected = (k, k + 1) if k == 0 else (k,)  # frame 0 may decode across a tick
            check(elapsed in expected, "frame %d shown %d ticks after the start, not %d" % (k, elapsed, k))
            i += 1
    last_frame = max(k for k, n in enumerate(loads) if n > 0)
    check(tick(dac[flash_at - 1][0]) - tick(t_start) == last_frame,
          "the last frame is not shown N - 1 = %d ticks after the start" % (frames - 1))
    check(last_frame == frames - 1, "the last frame of ANIM.DAT loads no colours: its timing is not seen")
    check(dac[flash_at - 1][2].endswith("hash %08X" % fnv1a32(last_palette)) or
          dac[flash_at - 1][2].endswith("hash %08x" % fnv1a32(last_palette)),
          "the DAC after the animation is not its last palette: " + dac[flash_at - 1][2])

    # The flash.
    flash = dac[flash_at:flash_at + 26]
    levels = list(range(0, 61, 5)) + list(range(60, -1, -5))
    for j, (ns, frame, text) in enumerate(flash):
        check(text.startswith("dac entry 0 (ports)"), "flash write %d is not to entry 0: %s" % (j, text))
        m = re.search(r"colour 0 (\d+),(\d+),(\d+)", text)
        check(m and [int(v) for v in m.groups()] == [levels[j]] * 3,
              "flash write %d: %s, not level %d" % (j, text, levels[j]))
        if j > 0:
            check(frame == flash[j - 1][1] + 1, "flash write %d is not on the next retrace" % j)
    check(len(flash) == 26 and not (flash_at + 26 < len(dac) and dac[flash_at + 26][2].startswith("dac entry")),
          "the flash is not 26 writes")

    # The fade-out of work_palette: each step scales what the last one left.
    fade = dac[flash_at + 26:flash_at + 26 + 9]
    palette = list(last_palette)
    for j, m in enumerate((31, 27, 23, 19, 15, 11, 7, 3, 0)):
        palette = [v * m >> 5 for v in palette]
        want = "hash %08X" % fnv1a32(bytes(palette))
        check(j < len(fade) and fade[j][2].upper().endswith(want.upper()),
              "fade-out step %d (x%d/32) is not the running product: %s" % (j, m, fade[j][2] if j < len(fade) else "missing"))
    check(len(fade) == 9 and "all black" in fade[-1][2], "the fade-out does not end black")


def missing_animation(sim, dist):
    """Without ANIM.DAT: black screen and DAC at once, then the flash and an all-black fade-out."""
    with tempfile.TemporaryDirectory() as tmp:
        for name in os.listdir(dist):
            if name != "ANIM.DAT" and not name.endswith("-sim"):
                os.symlink(os.path.join(dist, name), os.path.join(tmp, name))
        log_path = os.path.join(tmp, "run.log")
        subprocess.run([sim, "--log", log_path, "--max-seconds", "15"], cwd=tmp,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        if not check(os.path.exists(log_path), "no log without ANIM.DAT"):
            return
        dac = [e for e in parse_log(open(log_path).read()) if e[2].startswith("dac ")]
        flash_at = next((i for i, e in enumerate(dac) if e[2].startswith("dac entry 0 (ports)")), None)
        if not check(flash_at is not None and flash_at > 0, "no flash without ANIM.DAT"):
            return
        # The whole screen is colour 0 under the flash: the frame shown at the
        # retrace after the brightest write.
        frames = os.path.join(tmp, "frames")
        brightest = dac[flash_at + 12][1] + 1
        subprocess.run([sim, "--max-seconds", "15", "--frames", frames, "--raw", "--frame", str(brightest)],
                       cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        raw = os.path.join(frames, "frame_%06d.raw" % brightest)
        if check(os.path.exists(raw), "no frame written without ANIM.DAT"):
            data = open(raw, "rb").read()
            check(data[:64000] == bytes(64000), "without ANIM.DAT the screen under the flash is not all colour 0")
            check(data[64000:64003] == bytes((60, 60, 60)), "the flash is not at its brightest: %r" % data[64000:64003])
    black = dac[flash_at - 1]
    check("all black" in black[2], "without ANIM.DAT the flash does not follow a black load: " + black[2])
    check(dac[flash_at][1] == black[1] + 1, "without ANIM.DAT the flash does not follow at once")
    fade = dac[flash_at + 26:flash_at + 35]
    check(len(fade) == 9 and all("all black" in e[2] for e in fade),
          "without ANIM.DAT the fade-out is not nine black loads")


main()
missing_animation(sys.argv[1], sys.argv[2])
if failures:
    for f in failures:
        print("FAIL:", f)
    sys.exit(1)
print("ok")
