#!/usr/bin/env python3
"""Runs one Windows program (the Windows unit tests) under Wine for ctest:
in the build folder's prefix, on a private Xvfb screen, bounded in time, and
with the prefix's processes ended afterwards. Exits with the program's code.

Usage: run_windows_program.py [--timeout S] [--env NAME=VALUE]... PROGRAM [ARG]..."""
import argparse
import subprocess
import sys

from harness import WineSession
from harness.paths import timeout_scale


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--env", action="append", default=[])
    parser.add_argument("program")
    parser.add_argument("arguments", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    try:
        open(options.program, "rb").close()
    except OSError:
        print("not found: %s (is the Windows side built?)" % options.program, file=sys.stderr)
        return 1
    with WineSession() as session:
        env = dict(session.env)
        for assignment in options.env:
            name, _, value = assignment.partition("=")
            env[name] = value
        try:
            return subprocess.run(["wine", options.program, *options.arguments], env=env,
                                  stdin=subprocess.DEVNULL,
                                  timeout=options.timeout * timeout_scale()).returncode
        except subprocess.TimeoutExpired:
            # The session's end kills what is left in the prefix.
            print("%s did not finish within %.0f s" % (options.program, options.timeout),
                  file=sys.stderr)
            return 1


if __name__ == "__main__":
    sys.exit(main())
