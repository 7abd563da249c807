#!/usr/bin/python3
"""The show's sound on the simulated PC, heard in the recorded audio.

Runs teasreel-sim in a copy of the shipped files with a SOUND.CFG per case
and reads its standard output, log and --audio WAV:
- the start-up lines and the progress line;
- every picture wait that no key ended lasts until tick 201;
- nothing sounds before the title effect, which starts with the animation;
  the music (hard left and right voices) starts only after the animation;
- the fade-out at the end: 101 steps of 27 ms down to silence, then the end;
- card 0 records nothing, Sound Blaster and 2.01 mono 8-bit at their rate,
  Pro stereo 8-bit, 16 and Ultrasound stereo 16-bit;
- the failures of missing and damaged sound files with their output, screen
  handling and timing, status 1.

usage: test_show_sound.py TEASREEL_SIM DIST_DIR
"""
import array
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

LINE = re.compile(r"^\s*(\d+)\.(\d{6}) s\s+frame\s+(\d+)\s+(.*)$")
FRAME_S = 1 / 70.086
FADE_S = 101 * 0.027
STARTED = "Setup loaded.\nSound card initialised.\n"
LOADED = STARTED + "Loading demo......."

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def cfg(card, rate):
    return bytes([card, 0, 0x20, 0x02, 7, 1]) + struct.pack("<H", rate)


def run(sim, dist, card=4, rate=44100, keys=(), change=None):
    folder = tempfile.mkdtemp(prefix="show_sound_")
    try:
        for name in os.listdir(dist):
            if name.upper().endswith((".DAT", ".WAV", ".DSM", ".FON")):
                shutil.copy(os.path.join(dist, name), folder)
        with open(os.path.join(folder, "SOUND.CFG"), "wb") as f:
            f.write(cfg(card, rate))
        if change:
            change(folder)
        args = [sim, "--audio", "out.wav", "--log", "log.txt", "--max-seconds", "120"]
        for k in keys:
            args += ["--key", k]
        p = subprocess.run(args, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        events = []
        for line in open(os.path.join(folder, "log.txt"), encoding="utf-8"):
            m = LINE.match(line)
            if m:
                events.append((int(m.group(1)) + int(m.group(2)) / 1e6, m.group(4)))
        audio = None
        wav_path = os.path.join(folder, "out.wav")
        if os.path.getsize(wav_path) > 0:
            w = wave.open(wav_path)
            audio = (w.getframerate(), w.getnchannels(), w.getsampwidth(), w.readframes(w.getnframes()))
        return p.returncode, p.stdout.decode("latin-1"), events, audio
    finally:
        shutil.rmtree(folder)


def channels(audio):
    """Per channel lists of samples centred on 0, at 16 bits."""
    rate, nch, width, data = audio
    if width == 2:
        a = array.array("h", data)
    else:
        a = array.array("h", [(b - 128) * 256 for b in data])
    return [a[c::nch] for c in range(nch)]


def rms(samples):
    return math.sqrt(sum(x * x for x in samples) / len(samples)) if samples else 0.0


def window(ch, rate, start, length):
    a, b = int(start * rate), int((start + length) * rate)
    return ch[max(a, 0):max(b, 0)]


def check_waits(events, label, least=10):
    """Each gap of the display that no key read ended lasts until tick 201."""
    dac = [t for t, e in events if e.startswith("dac")]
    keys = [t for t, e in events if e.startswith("key read")]
    checked = 0
    for t0, t1 in zip(dac, dac[1:]):
        if t1 - t0 < 1.5 or any(t0 <= k <= t1 for k in keys):
            continue
        # The count starts at 0 just after t0; ticks fall on whole 10 ms from
        # the start; the wait ends at the 201st and the fade's first load
        # waits for the next retrace.
        end = math.floor(t0 * 100 + 1e-6) / 100 + 2.01
        checked += 1
        check(0 <= t1 - end <= FRAME_S + 0.0002,
              f"{label}: wait from {t0:.6f} ended at {t1:.6f}, tick 201 at {end:.6f}")
    check(checked >= least, f"{label}: only {checked} waits ended by time-out")


def held_esc(start_ms):
    # Esc held down for ten seconds: it ends the slide cycle and every info page.
    return [f"{t} Esc" for t in range(start_ms, start_ms + 10000, 40)]


def test_full_show(sim, dist):
    status, out, events, audio = run(sim, dist, 4, 44100, held_esc(60000))
    check(status == 0, f"show: status {status}")
    check(out.startswith(LOADED), f"show: output begins {out[:120]!r}")
    check_waits(events, "show")
    if not check(audio is not None and audio[:3] == (44100, 2, 2), f"show: audio format {audio and audio[:3]}"):
        return
    rate = audio[0]
    left, right = channels(audio)
    # The title effect follows the fade-out of TITLE2 (the second wait's end):
    # before it nothing has sounded at all.
    flash = [t for t, e in events if e.startswith("dac entry 0")]
    check(len(flash) >= 26, f"show: {len(flash)} flash writes")
    music_from = flash[0]
    first_sound = next(i for i, (l, r) in enumerate(zip(left, right)) if l or r) / rate
    title2_out = [t for t, e in events if e.startswith("dac")]
    check(1.0 < first_sound < music_from - 1.0, f"show: first sound at {first_sound:.3f}, music at {music_from:.3f}")
    # Effects are centred: until the music the two sides carry the same.
    for start in [first_sound + 0.05 * i for i in range(int((music_from - 0.05 - first_sound) / 0.05))]:
        l, r = window(left, rate, start, 0.05), window(right, rate, start, 0.05)
        diff = rms([a - b for a, b in zip(l, r)])
        if not check(diff <= 0.05 * max(rms(l), 1), f"show: sides differ at {start:.2f} s before the music"):
            break
    # The music's voices are hard left and right: from just after its start
    # the sides differ.
    differs = 0
    for i in range(40):
        l, r = window(left, rate, music_from + 0.1 + 0.25 * i, 0.25), window(right, rate, music_from + 0.1 + 0.25 * i, 0.25)
        if rms([a - b for a, b in zip(l, r)]) > 0.2 * max(rms(l), rms(r), 1):
            differs += 1
    check(differs >= 36, f"show: the music's sides differ in only {differs} of 40 windows")
    # The fade-out: the recording ends with the kit, FADE_S after the last key.
    last_key = max(t for t, e in events if e.startswith("key read"))
    text_mode = [t for t, e in events if e.startswith("mode 03h")]
    check(text_mode and abs(text_mode[-1] - last_key - FADE_S) < 0.001,
          f"show: text mode {text_mode} after the last key {last_key:.6f}")
    end = len(left) / rate
    check(abs(end - (last_key + FADE_S)) < 0.02, f"show: audio ends at {end:.3f}, fade ends {last_key + FADE_S:.3f}")
    step = [rms(window(left, rate, last_key + 0.027 * n, 0.027)) + rms(window(right, rate, last_key + 0.027 * n, 0.027))
            for n in range(101)]
    check(step[0] > 500 and step[50] < 0.7 * step[0] and step[95] < 0.1 * step[0] and step[100] < 0.03 * step[0],
          f"show: fade levels {[int(step[n]) for n in (0, 25, 50, 75, 95, 100)]}")


def test_cards(sim, dist):
    keys = held_esc(20000)
    for card, rate, fmt in [(0, 22050, None), (1, 16000, (16000, 1, 1)), (2, 44100, (44100, 1, 1)),
                            (3, 22050, (22050, 2, 1)), (5, 8000, (44100, 2, 2)), (9, 22050, None)]:
        status, out, events, audio = run(sim, dist, card, rate, keys)
        label = f"card {card}"
        check(status == 0 and out.startswith(LOADED), f"{label}: status {status}, output {out[:80]!r}")
        check_waits(events, label, 6)
        if fmt is None:
            check(audio is not None and len(audio[3]) == 0, f"{label}: something was recorded")
            continue
        if not check(audio is not None and audio[:3] == fmt, f"{label}: format {audio and audio[:3]}"):
            continue
        level = max(rms(window(c, audio[0], 12, 3)) for c in channels(audio))
        check(level > 500, f"{label}: music level {level:.0f}")


def test_failures(sim, dist):
    def remove(name):
        return lambda folder: os.remove(os.path.join(folder, name))

    def cut(name, size):
        def change(folder):
            path = os.path.join(folder, name)
            data = open(path, "rb").read()
            open(path, "wb").write(data[:size])
        return change

    cases = [
        ("no SOUND.CFG", remove("SOUND.CFG"), "Please run SETUP.EXE to configure sound.\n", None),
        ("no BOOM.WAV", remove("BOOM.WAV"), STARTED + "Loading demo....File not found.\n", 2 * FADE_S),
        ("damaged TEASREEL.WAV", cut("TEASREEL.WAV", 30), STARTED + "Loading demo.....File damaged.\n", 2 * FADE_S),
        ("no TEASREEL.DSM", remove("TEASREEL.DSM"), STARTED + "Loading demo......File not found.\n", None),
        ("damaged TEASREEL.DSM", cut("TEASREEL.DSM", 3000), STARTED + "Loading demo......File damaged.\n", None),
    ]
    for label, change, expected, text_at in cases:
        status, out, events, _ = run(sim, dist, change=change)
        check(status == 1, f"{label}: status {status}")
        check(out == expected, f"{label}: output {out!r}")
        modes = [(t, e) for t, e in events if e.startswith("mode")]
        check(not any(e.startswith("mode 13h") for _, e in modes), f"{label}: graphics mode was set")
        if text_at is None:
            check(not modes, f"{label}: modes {modes}")
        else:
            check(len(modes) == 1 and abs(modes[0][0] - text_at) < 0.001, f"{label}: modes {modes}")


def main():
    sim, dist = sys.argv[1], sys.argv[2]
    test_full_show(sim, dist)
    test_cards(sim, dist)
    test_failures(sim, dist)
    for f in failures:
        print("FAIL:", f)
    print("ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
