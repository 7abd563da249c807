"""The crt look against a model of the same monitor written here with numpy
in floating point, from the monitor's figures alone: the drive along each
line filtered by the amplifier (a box of the edge's width), the tube's light
drive ** 2.5, every one of the 400 scan lines' spot (narrow to wide by the
light) integrated over each output row, the aperture grille where a source
pixel is 1.5 triads wide, and sRGB for today's screen.

usage: crt_model_test.py DISPLAY_RENDER WORK_DIR
"""
import math
import os
import subprocess
import sys

import numpy as np

GAMMA = 2.5
PICTURE_MM = 264.0
LINE_MM = 198.0 / 400
SPOT_MM = (0.35, 0.75)
EDGE_MM = 0.25
GRILLE_MM = 0.28


def srgb(light):
    light = np.clip(light, 0.0, 1.0)
    return np.where(light <= 0.0031308, 12.92 * light, 1.055 * np.power(light, 1 / 2.4) - 0.055)


def model(indices, dac, width, height):
    """The picture (height x width x 3, 0..255 floats) for a 4:3 output."""
    source_h, source_w = indices.shape
    drive = dac.astype(np.float64) / 63.0
    pixels = drive[indices]  # source_h x source_w x 3
    # The line's drive at each column centre: the pixels (black beyond the
    # picture) averaged over a box as wide as the edge's 0-100% ramp.
    ramp = EDGE_MM / 0.8 / (PICTURE_MM / source_w)
    u = (np.arange(width) + 0.5) * source_w / width
    # The integral of the drive from the picture's left edge to t, black
    # beyond both edges.
    padded = np.concatenate([np.zeros((source_h, 1, 3)), pixels, np.zeros((source_h, 1, 3))], axis=1)
    running = np.concatenate([np.zeros((source_h, 1, 3)), np.cumsum(padded, axis=1)], axis=1)

    def integral(t):
        t = t + 1  # the black pixel before the picture is pixel 0 of padded
        whole = np.floor(t).astype(int)
        return running[:, whole, :] + (t - whole)[None, :, None] * padded[:, whole, :]

    line = (integral(u + ramp / 2) - integral(u - ramp / 2)) / ramp
    light = line ** GAMMA

    # Each output row: the light of every scan line's spot over its height.
    lines_per_row = 400 // source_h
    pitch = height / 400.0
    sigma = [mm / 2.3548200450309493 / LINE_MM for mm in SPOT_MM]
    erf = np.vectorize(math.erf)
    y0 = np.arange(height)[:, None] / pitch
    y1 = y0 + 1 / pitch
    centres = np.arange(400)[None, :] + 0.5
    held = []
    for s in sigma:
        k = 1 / (s * math.sqrt(2))
        held.append(0.5 * (erf((y1 - centres) * k) - erf((y0 - centres) * k)) / (y1 - y0))
    narrow, wide = held  # height x 400
    fold = np.zeros((400, source_h))
    fold[np.arange(400), np.arange(400) // lines_per_row] = 1
    a, b = narrow @ fold, (wide - narrow) @ fold  # height x source_h
    flat = light.reshape(source_h, -1)
    seen = (a @ flat + b @ (flat * flat)).reshape(height, width, 3)

    stripe = max(1, round(width / (PICTURE_MM / GRILLE_MM) / 3))
    if width / source_w >= 1.5 * 3 * stripe:
        own = (np.arange(width)[:, None] // stripe) % 3 == np.arange(3)[None, :]
        seen = seen * (1.5 * np.where(own, 1.0, 0.5))[None, :, :]
    return srgb(seen) * 255


def test_frame():
    """Blocks of colours 1-4 pixels wide, with full, mid and dark greys and
    saturated colours, so that edges, spots of every size and the grille all show."""
    rng = np.random.default_rng(21)
    dac = np.zeros((256, 3), np.uint8)
    dac[1:64] = np.arange(1, 64)[:, None]          # a grey ramp
    dac[64:256] = rng.integers(0, 64, (192, 3))    # colours
    dac[64] = (63, 0, 0)
    dac[65] = (0, 63, 0)
    dac[66] = (0, 0, 63)
    dac[67] = (63, 63, 63)
    indices = np.zeros((200, 320), np.uint8)
    for y in range(0, 200, 2):
        x = 0
        while x < 320:
            w = int(rng.integers(1, 5))
            indices[y:y + 2, x:x + w] = rng.integers(0, 256)
            x += w
    indices[40:60] = 67  # white field
    indices[60:80, ::2] = 63
    indices[100] = 66     # a single blue row
    return indices, dac


def render(tool, work, look, size, indices, dac):
    frame = os.path.join(work, "crt_model_frame.raw")
    with open(frame, "wb") as f:
        f.write(indices.tobytes() + dac.tobytes())
    out = os.path.join(work, f"crt_model_{size[0]}x{size[1]}.rgb")
    subprocess.run([tool, look, f"{size[0]}x{size[1]}", frame, out], check=True)
    return np.frombuffer(open(out, "rb").read(), np.uint8).reshape(size[1], size[0], 3).astype(np.float64)


def main():
    tool, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    indices, dac = test_frame()
    failures = []
    # 960x720: scan lines alone (3 output pixels a source pixel); 1920x1440: with the grille;
    # 1176x882: scan lines, with more distinct blends along a line than are drawn from tables.
    for size in ((960, 720), (1920, 1440), (1176, 882)):
        got = render(tool, work, "crt", size, indices, dac)
        want = model(indices, dac, *size)
        diff = np.abs(got - want)
        worst = float(diff.max())
        mean = float(diff.mean())
        print(f"{size[0]}x{size[1]}: largest difference {worst:.2f}, mean {mean:.3f} (of 255)")
        if worst > 1.5 or mean > 0.3:
            y, x, c = np.unravel_index(np.argmax(diff), diff.shape)
            failures.append(f"{size[0]}x{size[1]}: pixel ({x}, {y}) component {c} is {got[y, x, c]:.0f}, "
                            f"the model gives {want[y, x, c]:.1f}")
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
