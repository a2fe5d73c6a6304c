#!/usr/bin/env python3
"""End-to-end tests: the built check_db against a throwaway PostgreSQL server.

    run_e2e.py --binary build/check_db [--runner "CMD ARGS"] [-k PATTERN] [unittest options]

Starts one server through scripts/pg-throwaway, runs every test_*.py module here (each case
gets its own database, a controlled environment, and its whole stdout, stderr and exit status
compared), and stops the server. --runner is a command put in front of the binary, such as an
emulator.
"""
import argparse
import shlex
import signal
import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import harness  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True, help="the check_db program to test")
    parser.add_argument("--runner", default="", help="a command to run the binary under")
    args, rest = parser.parse_known_args()
    harness.S.binary = str(Path(args.binary).resolve())
    harness.S.runner = shlex.split(args.runner)
    # A terminated run still stops the server (through atexit).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    harness.start_server()
    try:
        program = unittest.main(module=None, argv=[sys.argv[0], "discover", "-s", str(HERE),
                                                   "-p", "test_*.py", *rest],
                                verbosity=2, exit=False)
    finally:
        harness.stop_server()
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
