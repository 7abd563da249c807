"""The event log that teasreel-sim --log and the real machines' traces write
(time, frames shown so far, event), read and compared event by event.

As a program: event_log.py SIM REAL [--allowance=MS] [--start-allowance=MS]
[--animation=LOW,HIGH] prints the comparison (and the animation's length,
which must lie between LOW and HIGH seconds) and exits 1 when the logs do not
agree.
"""

import re
import sys

RETRACE_S = 800 * 449 / 25175000  # 14.27 ms
LINE = re.compile(r"\s*(\d+)\.(\d{6}) s\s+frame\s+(\d+)\s+(.*)")


class Event:
    def __init__(self, time, frame, what):
        self.time, self.frame, self.what = time, frame, what

    def __repr__(self):
        return f"{self.time:10.6f} s  frame {self.frame:6d}  {self.what}"


def parse(text):
    """The events of a log (notes, lines starting with '#', left out)."""
    events = []
    for line in text.splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        m = LINE.match(line)
        if not m:
            raise ValueError(f"not a line of the event log: {line!r}")
        events.append(Event(int(m.group(1)) + int(m.group(2)) / 1e6, int(m.group(3)), m.group(4)))
    return events


def clock_zero(text):
    """The clock zero a real machine's trace names in its notes, as text."""
    m = re.search(r"^# clock zero: (.*)$", text, re.M)
    return m.group(1) if m else None


def start_lag(sim, real):
    """How much later the real machine set its first video mode than the
    simulated PC (0 when not later): the start-up work before it (loading the
    show's files into the program, starting the sound) that the simulated PC
    does in no time."""
    i = find(sim, r"^mode ")
    if i is None or i >= len(real) or real[i].what != sim[i].what:
        return 0.0
    return max(0.0, real[i].time - sim[i].time)


def compare(sim, real, allowance_s, start_allowance_s=0.0):
    """Problems found (empty when the logs agree): the same events in the same
    order with the same text (DAC hashes included), each real time within one
    retrace plus allowance_s of the simulated one. Until the first key is read
    (the first moment both runs take from outside) a real event may also be
    as much later as the real start was (start_lag), up to start_allowance_s.
    Returns (problems, worst difference in seconds, real minus simulated)."""
    problems = []
    worst = 0.0
    first_key = find(sim, r"^key read")
    late_start = min(start_lag(sim, real), start_allowance_s)
    for i, (s, r) in enumerate(zip(sim, real)):
        if s.what != r.what:
            problems.append(f"event {i} differs:\n  simulated {s}\n  real      {r}")
            break
        d = r.time - s.time
        if abs(d) > abs(worst):
            worst = d
        if first_key is not None and i < first_key and 0 < d <= RETRACE_S + allowance_s + late_start:
            continue
        if abs(d) > RETRACE_S + allowance_s:
            problems.append(f"event {i} is {d * 1000:+.1f} ms off (limit {(RETRACE_S + allowance_s) * 1000:.1f} ms):"
                            f"\n  simulated {s}\n  real      {r}")
    if not problems and len(sim) != len(real):
        shorter, longer = (sim, real) if len(sim) < len(real) else (real, sim)
        which = "real" if longer is real else "simulated"
        problems.append(f"the {which} log has {len(longer) - len(shorter)} more events, from "
                        f"{longer[len(shorter)]}")
    return problems, worst


def find(events, pattern, after=0):
    """The index of the first event at or after `after` whose text matches."""
    for i in range(after, len(events)):
        if re.search(pattern, events[i].what):
            return i
    return None


def animation_seconds(events):
    """How long the title animation ran: from the end of the second title
    picture's fade-out (the last all-black load before the flash) to the
    flash (the first write of entry 0)."""
    flash = find(events, r"^dac entry 0 ")
    if flash is None:
        return None
    faded = max(i for i in range(flash) if "all black" in events[i].what)
    return events[flash].time - events[faded].time


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    options = dict(a[2:].split("=", 1) for a in argv if a.startswith("--") and "=" in a)
    allowance = float(options.get("allowance", 5)) / 1000
    start_allowance = float(options.get("start-allowance", 0)) / 1000
    with open(args[0]) as f:
        sim = parse(f.read())
    with open(args[1]) as f:
        real = parse(f.read())
    problems, worst = compare(sim, real, allowance, start_allowance)
    print(f"{len(real)} real events against {len(sim)} simulated; worst {worst * 1000:+.1f} ms "
          f"(limit {(RETRACE_S + allowance) * 1000:.1f} ms)")
    if start_allowance:
        lag = start_lag(sim, real)
        print(f"the first mode set {lag * 1000:+.1f} ms after the simulated one (until the first key, events "
              f"may be as much later, up to {start_allowance * 1000:.0f} ms)")
    if "animation" in options:
        low, high = (float(v) for v in options["animation"].split(","))
        seconds = animation_seconds(real)
        print(f"animation (98 frames): {seconds:.3f} s from the fade-out to the flash "
              f"(simulated {animation_seconds(sim):.3f} s)")
        if not low <= seconds <= high:
            problems.append(f"the animation ran {seconds:.3f} s, not {low}-{high} s")
    for p in problems[:10]:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
