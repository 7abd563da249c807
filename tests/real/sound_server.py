"""A private PulseAudio with one null sink (a device that plays in real time
into nothing), a recording of what it plays, and the delay from a program's
"play SECONDS" lines to their sound at the sink: what the sound tests and the
sound benchmarks share."""

import array
import os
import re
import subprocess
import threading
import time

RATE = 44100
FRAME_BYTES = 4  # 16-bit stereo


class SoundServer:
    """PulseAudio on a socket of its own, with one null sink named `sink`,
    logging to a file at log_level (at debug it names each underrun of a
    stream) or, with log_level "error", to nowhere."""

    def __init__(self, folder, sink="soak", log_level="debug"):
        self.folder, self.sink = folder, sink
        self.runtime = os.path.join(folder, "pulse")
        home = os.path.join(folder, "home")
        os.makedirs(home, exist_ok=True)
        os.makedirs(self.runtime, exist_ok=True)
        self.socket = os.path.join(self.runtime, "native")
        self.log = os.path.join(folder, "pulse.log") if log_level != "error" else None
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=self.runtime, PULSE_RUNTIME_PATH=self.runtime)
        env.pop("PULSE_SERVER", None)
        target = f"--log-target=file:{self.log}" if self.log else "--log-target=stderr"
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disable-shm=yes", target, f"--log-level={log_level}",
             "-L", f"module-null-sink sink_name={sink} rate={RATE}",
             "-L", f"module-native-protocol-unix socket={self.socket} auth-anonymous=1"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.client_env = {"PULSE_SERVER": "unix:" + self.socket, "SDL_AUDIODRIVER": "pulseaudio", "HOME": home}
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if subprocess.run(["pactl", "info"], env=dict(os.environ, **self.client_env),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
                return
            time.sleep(0.1)
        self.stop()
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
            ["parec", "-d", server.sink + ".monitor", "--raw", "--format=s16le", f"--rate={RATE}",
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


class PlayFailed(Exception):
    pass


def effect_delays(server, program):
    """Runs program on the server (it prints "play SECONDS" at each sound it
    starts, silence between, on CLOCK_MONOTONIC) and returns the delay of
    each to the sink in ms, and the program's standard output."""
    recorder = Recorder(server)
    time.sleep(0.5)
    done = subprocess.run([program], env=dict(os.environ, **server.client_env), capture_output=True,
                          text=True, timeout=60)
    time.sleep(0.3)
    recorder.stop()
    if done.returncode != 0:
        raise PlayFailed(f"{os.path.basename(program)}: status {done.returncode}\n{done.stderr}")
    delays = []
    for when in (float(m) for m in re.findall(r"^play (\S+)$", done.stdout, re.M)):
        sounded = recorder.first_sound_after(when)
        if sounded is None:
            raise PlayFailed(f"{os.path.basename(program)}: the sound played at {when:.3f} never reached the device")
        delays.append((sounded - when) * 1000)
    return delays, done.stdout
