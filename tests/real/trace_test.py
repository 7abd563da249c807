"""The real desktop viewer held to the simulated PC over the whole show: the
viewer under Xvfb, playing on a private sound server, is given the key script
that teasreel-sim is given, and writes its event log (TEASREEL_TRACE). The
two logs must hold the same events in the same order with the same DAC hashes,
each real time within one retrace plus ALLOWANCE of the simulated one; the
title animation must run its 98 frames in 5.3-5.4 s; and the boom (swapped
for a tone) must be heard, from the second title picture's fade-out, within
50 ms of when the simulated PC plays it, and without a gap for a second.

usage: trace_test.py DIST_DIR KEY_SCRIPT [--boom-within=MS] [--fault=NAME]
  --boom-within: the limit for the boom against the simulated PC's (default 50)
  --fault names a fault to plant in the run, to see the test catch it:
    drop-key   the real viewer is not given the script's third key
"""

import ctypes
import math
import os
import shutil
import struct
import subprocess
import sys
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import event_log  # noqa: E402
from sound_server import Recorder, SoundServer, RATE  # noqa: E402
from xdesk import Desk, exit_name, require  # noqa: E402

# What the wall clock may add to a time on top of one retrace: waking from a
# sleep and drawing on a machine busy with other work (the window's first
# frames are the dearest), and a key's way through the X server. The faults
# this test is for put events 35 ms to seconds off.
ALLOWANCE_S = 0.010
BOOM_HZ, TITLE_HZ = 1250.0, 1900.0
BOOM_LIMIT_S = 0.050
# The boom's tone must sound without a gap for its first second as it does in
# the simulated run (from 20 ms after its onset, when it is at full level).
BOOM_SETTLE_S, BOOM_STEADY_S = 0.020, 1.0
SOUND_CFG = bytes([4, 0, 0x20, 0x02, 7, 1]) + struct.pack("<H", RATE)  # Sound Blaster 16, stereo 16-bit

_x = ctypes.CDLL("libX11.so.6")
_x.XStringToKeysym.restype = ctypes.c_ulong
_x.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x.XKeysymToKeycode.restype = ctypes.c_ubyte
_x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x.XFlush.argtypes = [ctypes.c_void_p]
_xtst = ctypes.CDLL("libXtst.so.6")
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

# The key script's names as X knows them.
X_KEYS = {"Esc": "Escape", "Space": "space", "Enter": "Return"}


def tone_wav(frequency, seconds, rate=22050):
    """An 8-bit mono WAV of a sine at 3/4 of full scale."""
    n = int(seconds * rate)
    data = bytes(round(128 + 95 * math.sin(2 * math.pi * frequency * i / rate)) for i in range(n))
    head = b"RIFF" + struct.pack("<I", 36 + n) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate, 1, 8)
    return head + b"data" + struct.pack("<I", n) + data


def read_script(path):
    keys = []
    for line in open(path):
        line = line.split("#", 1)[0].strip()
        if line:
            ms, name = line.split(None, 1)
            keys.append((float(ms) / 1000, name))
    return sorted(keys, key=lambda k: k[0])


def tone_amplitude(samples, rate, frequency):
    """The tone's amplitude (0..1) in a block of mono samples (-1..1)."""
    re_ = im = 0.0
    step = 2 * math.pi * frequency / rate
    for i, v in enumerate(samples):
        re_ += v * math.cos(step * i)
        im -= v * math.sin(step * i)
    return 2 * math.hypot(re_, im) / max(1, len(samples))


def onset(samples, rate, start_s, frequency, level):
    """The start of the first 5 ms window from start_s (seconds into samples)
    in which the tone reaches level, or None."""
    window = rate // 200
    i = int(start_s * rate)
    while i + window <= len(samples):
        if tone_amplitude(samples[i:i + window], rate, frequency) >= level:
            return i / rate
        i += window // 2
    return None


def weakest(samples, rate, start_s, seconds, frequency):
    """The tone's lowest amplitude over the 5 ms windows of seconds from
    start_s: a gap in the sound (a piece of the stream not filled, an
    underrun) shows as a window without it."""
    window = rate // 200
    first, end = int(start_s * rate), int((start_s + seconds) * rate)
    return min(tone_amplitude(samples[i:i + window], rate, frequency)
               for i in range(first, min(end, len(samples) - window), window))


def left_channel(raw, width, channels):
    if width == 2:
        values = struct.unpack(f"<{len(raw) // 2}h", raw[:len(raw) // 2 * 2])
        return [v / 32768 for v in values[::channels]]
    return [(v - 128) / 128 for v in raw[::channels]]


def title2_faded(events):
    """When the second title picture's fade-out ends: the last all-black load
    before the animation's first colours."""
    flash = event_log.find(events, r"^dac entry 0 ")
    return max(e.time for e in events[:flash] if "all black" in e.what)


def sim_run(desk, script):
    subprocess.run(["./teasreel-sim", "--keys", script, "--log", "sim.log", "--audio", "sim.wav",
                    "--max-seconds", "120"], cwd=desk.run_dir, check=True, timeout=120,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(desk.run_dir, "sim.log")) as f:
        events = event_log.parse(f.read())
    w = wave.open(os.path.join(desk.run_dir, "sim.wav"))
    rate, width, channels = w.getframerate(), w.getsampwidth(), w.getnchannels()
    faded = title2_faded(events)
    w.setpos(int((faded + 1) * rate))
    audio = left_channel(w.readframes(int(7 * rate)), width, channels)
    # Time 0 of the recording is time 0 of the run. The boom's steady level:
    # the loudest of its windows.
    window = rate // 200
    level = max(tone_amplitude(audio[i:i + window], rate, BOOM_HZ) for i in range(0, len(audio) - window, window))
    return events, audio, rate, faded, level


class Keyboard:
    """Keys through XTEST, at the moments a script names."""

    def __init__(self, desk):
        self.display = desk.xdisplay

    def press(self, name):
        code = _x.XKeysymToKeycode(self.display, _x.XStringToKeysym(X_KEYS.get(name, name).encode()))
        _xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        _xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        _x.XFlush(self.display)


def clock_zero(trace_path, timeout):
    """The viewer's clock zero on CLOCK_MONOTONIC (time.monotonic), from its trace."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(trace_path) as f:
                zero = event_log.clock_zero(f.read())
        except FileNotFoundError:
            zero = None
        if zero is not None:
            clock, seconds, _ = zero.split()
            require(clock == "CLOCK_MONOTONIC", f"the trace's clock is {clock}")
            return float(seconds)
        time.sleep(0.01)
    raise AssertionError("the viewer wrote no trace")


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    faults = [a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("--fault=")]
    boom_limit = BOOM_LIMIT_S
    for a in sys.argv[1:]:
        if a.startswith("--boom-within="):
            boom_limit = float(a.split("=", 1)[1]) / 1000
    dist, script = args[0], os.path.abspath(args[1])
    keys = read_script(script)
    if "drop-key" in faults:
        del keys[2]
    failures = []
    with Desk(dist) as desk:
        with open(os.path.join(desk.run_dir, "SOUND.CFG"), "wb") as f:
            f.write(SOUND_CFG)
        with open(os.path.join(desk.run_dir, "BOOM.WAV"), "wb") as f:
            f.write(tone_wav(BOOM_HZ, 1.2))
        with open(os.path.join(desk.run_dir, "TEASREEL.WAV"), "wb") as f:
            f.write(tone_wav(TITLE_HZ, 5.9, rate=11025))  # past the boom, and under 64 KB
        sim, sim_audio, sim_rate, sim_faded, boom_level = sim_run(desk, script)
        require(boom_level > 0.05, f"the boom's tone is not in the simulated run's audio ({boom_level:.3f})")
        sim_boom = onset(sim_audio, sim_rate, 0, BOOM_HZ, boom_level / 2)
        require(sim_boom is not None, "no boom in the simulated run's audio")
        sim_steady = weakest(sim_audio, sim_rate, sim_boom + BOOM_SETTLE_S, BOOM_STEADY_S, BOOM_HZ)
        sim_boom += 1  # from the fade-out: the audio was read from a second after it

        server = SoundServer(desk.tmp)
        recorder = Recorder(server)
        try:
            trace = os.path.join(desk.tmp, "trace.log")
            desk.env.update(server.client_env)
            desk.env.pop("SDL_DISKAUDIOFILE", None)
            desk.env["TEASREEL_TRACE"] = trace
            desk.env["TEASREEL_AUDIO_STATS"] = "1"
            desk.start()
            zero = clock_zero(trace, 20)
            desk.wait_window()
            keyboard = Keyboard(desk)
            for at, name in keys:
                delay = zero + at - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                keyboard.press(name)
            status = desk.wait_exit(60)
        finally:
            recorder.stop()
            server.stop()
        if status != 0:
            failures.append(f"the viewer ended with {exit_name(status)}; stderr:\n{desk.stderr()}")
        with open(trace) as f:
            real = event_log.parse(f.read())
        if os.environ.get("TRACE_TEST_KEEP"):
            shutil.copy(trace, os.environ["TRACE_TEST_KEEP"])
        viewer_stderr = desk.stderr()

    problems, worst = event_log.compare(sim, real, ALLOWANCE_S)
    print(f"desktop trace: {len(real)} events against {len(sim)} simulated; "
          f"worst {worst * 1000:+.1f} ms (limit {(event_log.RETRACE_S + ALLOWANCE_S) * 1000:.1f} ms)")
    failures += problems[:8]

    seconds, sim_seconds = event_log.animation_seconds(real), event_log.animation_seconds(sim)
    print(f"animation (98 frames): {seconds:.3f} s from the fade-out to the flash (simulated {sim_seconds:.3f} s)")
    if not 5.3 <= seconds <= 5.4:
        failures.append(f"the animation ran {seconds:.3f} s, not 5.3-5.4 s")

    # The boom as the sink played it, on the viewer's clock.
    real_faded = title2_faded(real) if not problems else None
    if real_faded is not None:
        start = zero + real_faded + 1
        block_audio, first_at = [], None
        for arrived, data in recorder.blocks:
            played = arrived - len(data) // 4 / RATE
            if played + len(data) // 4 / RATE < start or played > start + 7:
                continue
            if first_at is None:
                first_at = played
            block_audio.append(data)
        audio = left_channel(b"".join(block_audio), 2, 2)
        heard = onset(audio, RATE, max(0.0, start - first_at), BOOM_HZ, boom_level / 2) if first_at else None
        if heard is None:
            failures.append("the boom was never heard")
        else:
            real_gap = first_at + heard - zero - real_faded
            sim_gap = sim_boom
            print(f"fade-out to boom: {real_gap * 1000:.1f} ms heard, {sim_gap * 1000:.1f} ms simulated "
                  f"({(real_gap - sim_gap) * 1000:+.1f} ms)")
            if abs(real_gap - sim_gap) > boom_limit:
                failures.append(f"the boom was heard {(real_gap - sim_gap) * 1000:+.1f} ms from the simulated PC's")
            steady = weakest(audio, RATE, heard + BOOM_SETTLE_S, BOOM_STEADY_S, BOOM_HZ)
            print(f"the boom's weakest 5 ms over its first second: {steady:.3f} (simulated {sim_steady:.3f})")
            if steady < sim_steady / 2:
                failures.append(f"the boom has a gap: a 5 ms window at {steady:.3f} of full scale, the simulated "
                                f"run's weakest {sim_steady:.3f}")
    if failures and viewer_stderr:
        failures.append("the viewer's stderr:\n" + viewer_stderr)
    require(not failures, "\n".join(failures))
    print("ok")


if __name__ == "__main__":
    main()
