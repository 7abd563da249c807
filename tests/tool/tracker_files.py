"""Small tracker modules written byte by byte, for the import tests: the
formats as trackers save them, so that libopenmpt (and openmpt123) read them.

A pattern is {row: [(channel, note, sample, effect, parameter), ...]} with
note a name like "C-2" (ProTracker octaves, C-2 = period 428) or None, and
effect a number (MOD: 0x0..0xF) or None.
"""
import math
import struct

NOTE_NAMES = ["C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"]
# ProTracker's octave 1 (C-1 .. B-1); octaves 2 and 3 halve it.
OCTAVE_1 = [856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453]


def period(note):
    index = NOTE_NAMES.index(note[:2])
    octave = int(note[2])
    return OCTAVE_1[index] >> (octave - 1) if octave >= 1 else OCTAVE_1[index] * 2


def mod_sample(data, volume=64, loop=None, finetune=0, name=""):
    """data: signed 8-bit values; loop: (start, length) in samples, both even."""
    return {"data": list(data), "volume": volume, "loop": loop, "finetune": finetune, "name": name}


def write_mod(path, orders, patterns, samples, channels=4, title="fixture"):
    tag = {4: b"M.K.", 6: b"6CHN", 8: b"8CHN"}[channels]
    out = bytearray(title.encode()[:20].ljust(20, b"\0"))
    for i in range(31):
        if i < len(samples):
            s = samples[i]
            data = s["data"] + ([0] if len(s["data"]) % 2 else [])
            start, length = s["loop"] if s["loop"] else (0, 2)
            out += s["name"].encode()[:22].ljust(22, b"\0")
            out += struct.pack(">HBBHH", len(data) // 2, s["finetune"] & 15, s["volume"], start // 2, length // 2)
        else:
            out += bytes(22) + struct.pack(">HBBHH", 0, 0, 0, 0, 1)
    out += bytes([len(orders), 127]) + bytes(orders).ljust(128, b"\0") + tag
    for pattern in patterns:
        cells = bytearray(64 * channels * 4)
        for row, events in pattern.items():
            for channel, note, sample, effect, parameter in events:
                p = period(note) if note else 0
                e = effect or 0
                at = (row * channels + channel) * 4
                cells[at:at + 4] = bytes([(sample & 0xF0) | (p >> 8), p & 0xFF, ((sample & 15) << 4) | e,
                                          parameter if effect is not None else 0])
        out += cells
    for s in samples:
        data = s["data"] + ([0] if len(s["data"]) % 2 else [])
        out += bytes(v & 0xFF for v in data)
    open(path, "wb").write(bytes(out))


def sine_cycle(length, amplitude=100):
    return [int(round(amplitude * math.sin(2 * math.pi * i / length))) for i in range(length)]


def decaying_noise(length, amplitude=110, seed=1):
    import random
    r = random.Random(seed)
    return [int(amplitude * math.exp(-4.0 * i / length) * (r.random() * 2 - 1)) for i in range(length)]


def xm_sample(data, volume=64, loop=None, bits=8, relative_note=0, finetune=0, name=""):
    """data: signed values (8 or 16 bits); loop: (start, length) in samples."""
    return {"data": list(data), "volume": volume, "loop": loop, "bits": bits, "relative_note": relative_note,
            "finetune": finetune, "name": name}


XM_NOTE_NAMES = NOTE_NAMES


def xm_note(name):
    """"C-4" is 49, as FastTracker numbers them; "off" is the key off."""
    if name == "off":
        return 97
    return XM_NOTE_NAMES.index(name[:2]) + 12 * int(name[2]) + 1


def write_xm(path, orders, patterns, instruments, channels=2, speed=6, bpm=125, linear=True, title="fixture"):
    """patterns: (rows, {row: [(channel, note, instrument, volume_column, effect, parameter)]});
    instruments: one xm_sample each (its header, its sample's header, its data)."""
    out = bytearray(b"Extended Module: " + title.encode()[:20].ljust(20, b"\0") + b"\x1a" +
                    b"fixture writer".ljust(20, b"\0") + struct.pack("<H", 0x0104))
    out += struct.pack("<IHHHHHHHH", 276, len(orders), 0, channels, len(patterns), len(instruments),
                       1 if linear else 0, speed, bpm)
    out += bytes(orders).ljust(256, b"\0")
    for rows, events in patterns:
        cells = bytearray(rows * channels * 5)
        for row, row_events in events.items():
            for channel, note, instrument, volume, effect, parameter in row_events:
                at = (row * channels + channel) * 5
                cells[at:at + 5] = bytes([xm_note(note) if note else 0, instrument, volume or 0, effect or 0,
                                          parameter or 0])
        out += struct.pack("<IBHH", 9, 0, rows, len(cells)) + cells
    for s in instruments:
        out += struct.pack("<I", 243) + s["name"].encode()[:22].ljust(22, b"\0") + bytes([0]) + struct.pack("<H", 1)
        out += struct.pack("<I", 40) + bytes(96) + bytes(48) + bytes(48) + bytes(12) + bytes(2) + struct.pack("<HH", 0, 0)
        width = 2 if s["bits"] == 16 else 1
        start, length = s["loop"] if s["loop"] else (0, 0)
        kind = (1 if s["loop"] else 0) | (0x10 if width == 2 else 0)
        out += struct.pack("<IIIBbBBbB", len(s["data"]) * width, start * width, length * width, s["volume"],
                           s["finetune"], kind, 128, s["relative_note"], 0) + s["name"].encode()[:22].ljust(22, b"\0")
        previous = 0
        for v in s["data"]:
            if s["bits"] == 16:
                out += struct.pack("<h", ((v - previous + 32768) & 0xFFFF) - 32768)
            else:
                out.append((v - previous) & 0xFF)
            previous = v
    open(path, "wb").write(bytes(out))
