#!/usr/bin/env python3
"""Whole-process time of pei-sim: what a user or a CI job waits for, from
the start of the program to its exit, loading and all.

    tools/bench/startup.py [--pei-sim build/sim/tools/pei-sim/pei-sim] [--runs 10]

Runs each command --runs times, its output thrown away, and prints a
Markdown table with the median and the fastest wall time and the median
processor time (user and system) of each:
- pei-sim --version: the floor, starting the program and its libraries;
- pei-sim run: the default board on the native engine;
- pei-sim run --engine image: the same board on the shipped images.

Wall time moves with the load of the machine; compare figures taken
together, on the same machine.
"""

from __future__ import annotations

import argparse
import os
import resource
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
COMMANDS = (["--version"], ["run"], ["run", "--engine", "image"])


def measure(program: Path, args: list[str], runs: int) -> tuple[float, float, float]:
    """Median wall, fastest wall and median processor time, in ms."""
    walls, cpus = [], []
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        done = subprocess.run([str(program), *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        walls.append(time.perf_counter() - start)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpus.append((after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime))
        if done.returncode != 0:
            sys.exit(f"startup.py: {program} {' '.join(args)} exited with {done.returncode}")
    return statistics.median(walls) * 1e3, min(walls) * 1e3, statistics.median(cpus) * 1e3


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pei-sim", type=Path, default=ROOT / "build/sim/tools/pei-sim/pei-sim")
    parser.add_argument("--runs", type=int, default=10)
    options = parser.parse_args()
    if not os.access(options.pei_sim, os.X_OK):
        sys.exit(f"startup.py: no pei-sim at {options.pei_sim}")
    print(f"| pei-sim command ({options.runs} runs) | median wall | fastest wall | median processor |")
    print("|---|---:|---:|---:|")
    for args in COMMANDS:
        median, fastest, cpu = measure(options.pei_sim, args, options.runs)
        print(f"| {' '.join(args)} | {median:.1f} ms | {fastest:.1f} ms | {cpu:.1f} ms |")


if __name__ == "__main__":
    main()
