"""Motherlode mine: a harmless demo of a MireluneBOT script.

Prints the options it was given, then a progress line about every second for
MIRELUNE_DEMO_SECONDS seconds (default 60: long enough to try Stop), at least five lines in
all, and exits 0. MIRELUNE_DEMO_SECONDS=1 gives a quick run of five steps; --steps N sets the
number of steps instead, 0.2 s apart.

It also starts a helper process (a sleeping Python child) and ends it when it finishes, so that
stopping a run shows that Stop ends everything the script started.
"""
import argparse
import os
import subprocess
import sys
import time


def run_seconds() -> float:
    try:
        seconds = float(os.environ.get("MIRELUNE_DEMO_SECONDS", "60"))
    except ValueError:
        return 60.0
    return min(max(seconds, 0.0), 86400.0) if seconds == seconds else 60.0


def main() -> int:
    parser = argparse.ArgumentParser(description="Motherlode mine (demo)")
    parser.add_argument("--course", default=None)
    parser.add_argument("--safety", default=None)
    parser.add_argument("--pot-style", dest="pot_style", default=None)
    parser.add_argument("--steps", type=int, default=None)
    args, unknown = parser.parse_known_args()

    print("Motherlode mine demo starting", flush=True)
    print("options: course=%s safety=%s pot-style=%s" % (args.course, args.safety, args.pot_style), flush=True)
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
    helper = subprocess.Popen([sys.executable, "-c", "import time\nwhile True: time.sleep(1)"])
    print("started a helper process, pid %d; it runs until this script ends" % helper.pid, flush=True)
    try:
        for step in range(1, steps + 1):
            time.sleep(pause)
            print("[motherlode_mine] step %d/%d (%s)" % (step, steps, got), flush=True)
    finally:
        helper.terminate()
        helper.wait()
    print("Motherlode mine demo finished", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
