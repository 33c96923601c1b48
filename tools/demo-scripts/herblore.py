"""Herblore: a harmless demo of a MireluneBOT script.

Prints a few progress lines with short pauses and the options it was given, then exits 0.
"""
import argparse
import sys
import time


def main() -> int:
    parser = argparse.ArgumentParser(description="Herblore (demo)")
    parser.add_argument("--course", default=None)
    parser.add_argument("--safety", default=None)
    parser.add_argument("--pot-style", dest="pot_style", default=None)
    parser.add_argument("--steps", type=int, default=5)
    args, unknown = parser.parse_known_args()

    print("Herblore demo starting", flush=True)
    print("options: course=%s safety=%s pot-style=%s" % (args.course, args.safety, args.pot_style), flush=True)
    if unknown:
        print("ignoring: " + " ".join(unknown), flush=True)
    for step in range(1, args.steps + 1):
        time.sleep(0.2)
        print("[herblore] step %d/%d" % (step, args.steps), flush=True)
    print("Herblore demo finished", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
