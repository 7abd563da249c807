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

import array
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xdesk import Desk, exit_name, require  # noqa: E402

RATE = 44100
FRAME_BYTES = 4  # 16-bit stereo


class SoundServer:
    """PulseAudio on a socket of its own, with one null sink, logging at debug
    level (where it names each underrun of a stream)."""

    def __init__(self, folder):
        self.folder = folder
        self.runtime = os.path.join(folder, "pulse")
        os.makedirs(os.path.join(folder, "home"), exist_ok=True)
        os.makedirs(self.runtime, exist_ok=True)
        self.socket = os.path.join(self.runtime, "native")
        self.log = os.path.join(folder, "pulse.log")
        env = dict(os.environ, HOME=os.path.join(folder, "home"), XDG_RUNTIME_DIR=self.runtime,
                   PULSE_RUNTIME_PATH=self.runtime)
        env.pop("PULSE_SERVER", None)
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disable-shm=yes", f"--log-target=file:{self.log}", "--log-level=debug",
             "-L", f"module-null-sink sink_name=soak rate={RATE}",
             "-L", f"module-native-protocol-unix socket={self.socket} auth-anonymous=1"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.client_env = {"PULSE_SERVER": "unix:" + self.socket, "SDL_AUDIODRIVER": "pulseaudio",
                           "HOME": os.path.join(folder, "home")}
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if subprocess.run(["pactl", "info"], env=dict(os.environ, **self.client_env),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
                return
            time.sleep(0.1)
        raise RuntimeError("the sound server did not start")

    def log_size(self):
        return os.path.getsize(self.log)

    def underruns_since(self, offset):
        with open(self.log, "rb") as f:
            f.seek(offset)
            text = f.read().decode("latin-1")
        return [line for line in text.splitlines() if re.search(r"[Uu]nderrun", line)]

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Recorder:
    """The null sink's monitor as it plays, each block with the time it came."""

    def __init__(self, server):
        self.blocks = []
        self.process = subprocess.Popen(
            ["parec", "-d", "soak.monitor", "--raw", "--format=s16le", f"--rate={RATE}",
             "--channels=2", "--latency-msec=5"],
            env=dict(os.environ, **server.client_env), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        fd = self.process.stdout.fileno()
        while True:
            data = os.read(fd, 441 * FRAME_BYTES)
            if not data:
                return
            self.blocks.append((time.monotonic(), data))

    def first_sound_after(self, when):
        """The time the first non-zero frame after when was played, or None."""
        for arrived, data in self.blocks:
            if arrived < when:
                continue
            samples = array.array("h", data[:len(data) // FRAME_BYTES * FRAME_BYTES])
            for i, v in enumerate(samples):
                if v != 0:
                    frames_after = (len(samples) - i) // 2
                    played = arrived - frames_after / RATE
                    if played >= when - 0.001:
                        return played
        return None

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.thread.join(2)


def measure_effects(server, program):
    recorder = Recorder(server)
    time.sleep(0.5)
    done = subprocess.run([program], env=dict(os.environ, **server.client_env), capture_output=True,
                          text=True, timeout=60)
    time.sleep(0.3)
    recorder.stop()
    require(done.returncode == 0, f"effect_to_device: status {done.returncode}\n{done.stderr}")
    plays = [float(m) for m in re.findall(r"^play (\S+)$", done.stdout, re.M)]
    require(len(plays) == 10, f"effect_to_device printed {len(plays)} plays:\n{done.stdout}")
    delays = []
    for when in plays:
        sounded = recorder.first_sound_after(when)
        require(sounded is not None, f"the effect played at {when:.3f} never reached the device")
        delays.append((sounded - when) * 1000)
    print("effect to device: " + " ".join(f"{d:.1f}" for d in delays) +
          f" ms; mean {sum(delays) / len(delays):.1f} ms, worst {max(delays):.1f} ms")
    # The kit keeps 10 to 45 ms ahead of the device, plus the server's own buffer.
    require(max(delays) < 150, f"an effect took {max(delays):.1f} ms to reach the device")
    m = re.search(r"underruns (\d+)", done.stdout)
    require(m and m.group(1) == "0", f"the kit's output ran dry while effects played: {done.stdout}")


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
