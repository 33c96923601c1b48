"""Agility: a harmless demo of a MireluneBOT script.

Prints the options it was given, then a progress line about every second for
MIRELUNE_DEMO_SECONDS seconds (default 60: long enough to try Stop), at least five lines in
all, and exits 0. MIRELUNE_DEMO_SECONDS=1 gives a quick run of five steps; --steps N sets the
number of steps instead, 0.2 s apart.
"""
import argparse
import os
import sys
import time


def run_seconds() -> float:
    try:
        seconds = float(os.environ.get("MIRELUNE_DEMO_SECONDS", "60"))
    except ValueError:
        return 60.0
    return min(max(seconds, 0.0), 86400.0) if seconds == seconds else 60.0


def main() -> int:
    parser = argparse.ArgumentParser(description="Agility (demo)")
    parser.add_argument("--course", default=None)
    parser.add_argument("--safety", default=None)
    parser.add_argument("--pot-style", dest="pot_style", default=None)
    parser.add_argument("--steps", type=int, default=None)
    args, unknown = parser.parse_known_args()

    print("Agility demo starting", flush=True)
    print("course: %s" % (args.course or "(default)"), flush=True)
    print("safety: %s" % (args.safety or "(default)"), flush=True)
    if unknown:
        print("ignoring: " + " ".join(unknown), flush=True)
    given = [("course", args.course), ("safety", args.safety), ("pot-style", args.pot_style)]
    got = ", ".join("%s %s" % (name, value) for name, value in given if value is not None) or "no options"
    if args.steps is not None:
        steps, pause = max(0, args.steps), 0.2
    else:
        seconds = run_seconds()
        steps = max(5, round(seconds))
        pause = seconds / steps
    for step in range(1, steps + 1):
        time.sleep(pause)
        print("[agility] step %d/%d (%s)" % (step, steps, got), flush=True)
    print("Agility demo finished", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
