"""The desktop viewer's side of bench_web_cpu: under Xvfb with SDL's dummy
sound output, its processor time (all threads) while the slide cycle shows
and then while info page 1's stars drift, as bench/web_cpu.js measures the
page, in % of one core. Prints one line of JSON.

usage: web_desktop_cpu.py DIST_DIR SKIP SECONDS
"""

import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "real"))
sys.path.insert(0, HERE)
from xdesk import Desk  # noqa: E402
from run_bench import Window  # noqa: E402


def main():
    dist, skip, seconds = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
    with Desk(dist) as desk:
        desk.env["SDL_AUDIODRIVER"] = "dummy"
        desk.start()
        desk.wait_window()
        time.sleep(skip)
        window = Window(desk.viewer.pid)
        time.sleep(seconds)
        (slides,), _ = window.end()
        desk.key("Escape")
        time.sleep(8)  # the slide on the screen, its fade, the first info page's fade-in
        window = Window(desk.viewer.pid)
        time.sleep(seconds)
        (info,), _ = window.end()
        desk.send_signal(15)
        desk.wait_exit(5)
    print(json.dumps({"slides": slides, "info": info}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
