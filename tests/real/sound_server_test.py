"""The desktop's sound on a real sound server: a private PulseAudio with a
null sink (a device that plays in real time into nothing), every core loaded
by stress-ng. First the delay from kit_play_sample to the device, measured on
a recording of the sink's monitor; then the whole viewer for SECONDS under
Xvfb: no underrun in the kit's output ring (TEASREEL_AUDIO_STATS) and none
that the server saw on the viewer's stream.

usage: sound_server_test.py DIST_DIR EFFECT_TO_DEVICE [SECONDS] [--stop-viewer] [--load=K]
  --stop-viewer: stop the viewer for 300 ms midway (the server must see it)
  --load=K: K CPU hogs for each core (default 1: stress-ng on every core)
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sound_server import PlayFailed, SoundServer, effect_delays  # noqa: E402
from xdesk import Desk, exit_name, require  # noqa: E402


def measure_effects(server, program):
    try:
        delays, out = effect_delays(server, program)
    except PlayFailed as e:
        raise AssertionError(str(e))
    require(len(delays) == 10, f"effect_to_device printed {len(delays)} plays:\n{out}")
    print("effect to device: " + " ".join(f"{d:.1f}" for d in delays) +
          f" ms; mean {sum(delays) / len(delays):.1f} ms, worst {max(delays):.1f} ms")
    # The kit mixes what the server asks for when it asks: its buffer, plus the server's own.
    require(max(delays) < 150, f"an effect took {max(delays):.1f} ms to reach the device")
    m = re.search(r"underruns (\d+)", out)
    require(m and m.group(1) == "0", f"the kit's output ran dry while effects played: {out}")


def soak_viewer(dist, server, seconds, stop_viewer):
    failures = []
    with Desk(dist) as desk:
        with open(os.path.join(desk.run_dir, "SOUND.CFG"), "wb") as f:
            f.write(bytes([4, 0, 0x20, 0x02, 7, 1, 0x44, 0xAC]))  # Sound Blaster 16, 44100 Hz
        desk.env.update(server.client_env)
        desk.env.pop("SDL_DISKAUDIOFILE", None)
        desk.env["TEASREEL_AUDIO_STATS"] = "1"
        desk.start()
        desk.wait_window()
        time.sleep(10)  # the stream is running; what happens from here on counts
        watched_from = server.log_size()
        started = time.monotonic()
        if stop_viewer:
            time.sleep(seconds / 2)
            desk.send_signal(signal.SIGSTOP)
            time.sleep(0.3)
            desk.send_signal(signal.SIGCONT)
        time.sleep(max(0.0, seconds - (time.monotonic() - started)))
        seen = server.underruns_since(watched_from)
        status = desk.end_show()
        if status != 0:
            failures.append(f"the viewer ended with {exit_name(status)}; stderr:\n{desk.stderr()}")
        ring = desk.audio_underruns()
    print(f"viewer for {seconds:.0f} s: kit output ran dry {ring} times; server saw {len(seen)} underruns")
    if ring != 0:
        failures.append(f"the kit's output ring ran dry {ring} times")
    if seen:
        failures.append("the server saw underruns on the viewer's stream:\n" + "\n".join(seen[:5]))
    require(not failures, "\n".join(failures))


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    dist, program = args[0], os.path.abspath(args[1])
    seconds = float(args[2]) if len(args) > 2 else 300
    stop_viewer = "--stop-viewer" in sys.argv
    per_core = next((int(a.split("=", 1)[1]) for a in sys.argv if a.startswith("--load=")), 1)
    folder = tempfile.mkdtemp(prefix="teasreel-sound-")
    load = subprocess.Popen(["stress-ng", "--cpu", str(per_core * os.cpu_count()), "--cpu-method", "matrixprod", "--quiet",
                             "--timeout", str(int(seconds + 120))],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server = None
    try:
        server = SoundServer(folder)
        time.sleep(1)  # stress-ng has every core busy
        measure_effects(server, program)
        soak_viewer(dist, server, seconds, stop_viewer)
    finally:
        load.send_signal(signal.SIGINT)
        try:
            load.wait(10)
        except subprocess.TimeoutExpired:
            load.kill()
        if server is not None:
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
