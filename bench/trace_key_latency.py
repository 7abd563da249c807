#!/usr/bin/env python3
"""How soon the program answers a key, from a machine's trace (TEASREEL_TRACE
on the desktop, the page's ?trace log) and the key script it was given: for
each key, the time from the script's moment to the program's first DAC load
after it read the key (the first step of the fade the key starts: a key that
ends a slide; an info page answers with its stars first, and is left out),
on the machine's own clock. What reaches the screen after that load is the
machine's own delay (the desktop shows the frame at its next retrace wait;
the page when the frame's sound is heard: bench/web_key_latency.js).

usage: trace_key_latency.py TRACE KEY_SCRIPT
"""

import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "real"))
import event_log  # noqa: E402


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    with open(argv[1]) as f:
        events = event_log.parse(f.read())
    with open(argv[2]) as f:
        keys = [int(line.split("#")[0].split()[0]) / 1000 for line in f if line.split("#")[0].strip()]
    reads = [e for e in events if e.what.startswith("key read")]
    delays = []
    for at in sorted(keys):
        read = next((e for e in reads if e.time >= at), None)
        if read is None:
            continue
        load = next((e for e in events if e.time >= read.time and e.what.startswith("dac ")), None)
        if load is not None and load.time - read.time < 0.1:
            delays.append((load.time - at) * 1000)
    if not delays:
        print("no key was answered with a DAC load", file=sys.stderr)
        return 1
    print(f"key to the program's first DAC load after it: median {statistics.median(delays):.1f} ms, "
          f"{min(delays):.1f}-{max(delays):.1f} ms over {len(delays)} keys")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
