#!/usr/bin/env python3
"""Instruction counts of the modules' own code, measured with callgrind on
the simulator build (32-bit, g++ -O2: the counts are of that code, not of
the target images', but they are exact and repeat run after run).

    tools/bench/costs.py [--build-dir build/sim] [--keep DIR]

Runs, under valgrind --tool=callgrind:
- bench_boot: one whole normal boot; only DKelInitPei's entry point and
  callbacks are collected (--toggle-collect);
- bench_stall: StallMicroseconds(0) and the rate lookup alone, the
  frequency HOB at the end of a 100-HOB list;
- bench_router (tests/status_router): ReportStatusCode with no data and
  with the "hello %d %x" debug record, 1, 4 and 64 callbacks.

Each function's exclusive count is charged by the file it is defined in:
the module sources (controller_init, chipset, platform, status_router,
runtime, pi), the simulator (sim/: PEI services, the machine model behind
HwAccess) or the driver (tests/, tools/: the benchmark loop and the
router's test callbacks). Prints Markdown tables.
"""

from __future__ import annotations

import argparse
import re
import shutil
import subprocess
import sys
import tempfile
from collections import defaultdict
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
MODULE_DIRS = ("controller_init", "chipset", "platform", "status_router", "runtime", "pi")
DRIVER_DIRS = ("tests", "tools")
BOOT_ROOTS = ("DKelInitPeiEntry", "DKelOnTrigger", "DKelPublishConfigHob", "DKelOnEndOfPei")
# The functions whose loops spin on the TSC or the PM timer (the TSC wait
# is inlined into StallMicroseconds in the simulator build).
BUSY_WAITS = ("StallMicroseconds", "TscWaitTicks", "TscCalibrate")


class CostError(Exception):
    pass


@dataclass
class Dump:
    """One callgrind output file: exclusive instruction counts by function."""
    trigger: str
    by_function: dict[tuple[str, str], int] = field(default_factory=lambda: defaultdict(int))  # (file, fn)

    def charged(self) -> dict[str, int]:
        out = {"module": 0, "simulator": 0, "driver": 0}
        for (file, _), cost in self.by_function.items():
            out[owner(file)] += cost
        return out

    def top(self, who: str, n: int) -> list[tuple[str, int]]:
        rows = [(fn, c) for (file, fn), c in self.by_function.items() if owner(file) == who]
        return sorted(rows, key=lambda r: -r[1])[:n]


def owner(file: str) -> str:
    # Code without a source file ("???") or outside the tree is the C and
    # C++ libraries' (or the loader's): only the simulator uses them.
    path = Path(file)
    if not path.is_absolute():
        path = ROOT / path
    try:
        first = path.resolve().relative_to(ROOT).parts[0]
    except ValueError:
        return "simulator"
    if not path.exists():
        return "simulator"
    if first in MODULE_DIRS:
        return "module"
    if first in DRIVER_DIRS:
        return "driver"
    return "simulator"


def read_dump(path: Path) -> Dump:
    """Reads a callgrind output file (name compression, inlined-file lines,
    call lines whose next cost line is inclusive and not the caller's)."""
    names: dict[str, dict[str, str]] = {"fl": {}, "fn": {}}
    dump = Dump(trigger="")
    file = fn = ""
    after_calls = False

    def name(kind: str, value: str) -> str:
        m = re.match(r"\((\d+)\)(?: (.*))?$", value)
        if not m:
            return value
        if m[2] is not None:
            names[kind][m[1]] = m[2]
        return names[kind].get(m[1], value)

    for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
        if not line or line.startswith("#"):
            continue
        key, _, value = line.partition("=")
        if line.startswith("desc: Trigger:"):
            dump.trigger = line.split("Trigger:", 1)[1].strip()
        elif key in ("fl", "fi", "fe") and _:
            resolved = name("fl", value)
            if key == "fl":
                file = resolved
        elif key == "fn" and _:
            fn = name("fn", value)
        elif key in ("cfl", "cfi") and _:
            name("fl", value)
        elif key == "cfn" and _:
            name("fn", value)
        elif key == "calls" and _:
            after_calls = True
        elif line[0] in "0123456789+-*":
            if after_calls:
                after_calls = False  # the callee's inclusive cost, not this function's
                continue
            parts = line.split()
            if len(parts) < 2:
                raise CostError(f"{path}:{number}: cost line without a cost: {line!r}")
            dump.by_function[(file, fn)] += int(parts[1])
    return dump


def callgrind(program: Path, out: Path, extra: list[str], args: list[str] | None = None) -> tuple[list[Dump], str]:
    if not program.exists():
        raise CostError(f"{program} is not built (cmake --build --preset sim)")
    cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}.%p", *extra, str(program), *(args or [])]
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        raise CostError(f"{' '.join(cmd)} failed ({done.returncode}):\n{done.stderr[-2000:]}")
    files = sorted(out.parent.glob(out.name + ".*"), key=lambda p: [int(x) if x.isdigit() else x
                                                                    for x in re.split(r"[.-]", p.name)])
    return [read_dump(f) for f in files], done.stdout


def per_call(value: int, calls: int) -> str:
    return f"{value / calls:,.1f}"


def report_boot(build: Path, work: Path) -> None:
    toggles = [f"--toggle-collect={r}" for r in BOOT_ROOTS]
    dumps, stdout = callgrind(build / "tools/bench/bench_boot", work / "boot", toggles)
    total: dict[tuple[str, str], int] = defaultdict(int)
    for d in dumps:
        for k, v in d.by_function.items():
            total[k] += v
    boot = Dump("boot", total)
    charged = boot.charged()
    print(f"### DKelInitPei in one whole normal boot ({stdout.strip()})")
    print()
    print("| instructions | count |")
    print("|---|---:|")
    print(f"| inside the entry point and the three callbacks | {sum(charged.values()):,} |")
    print(f"| of which the module's own code | {charged['module']:,} |")
    print(f"| of which the simulator (PEI services, machine model) | {charged['simulator']:,} |")
    spin = sum(c for fn, c in boot.top("module", 10**6) if fn in BUSY_WAITS)
    print(f"| module's own in its busy-wait loops ({', '.join(BUSY_WAITS)}) | {spin:,} |")
    print(f"| module's own, the busy-wait loops left out | {charged['module'] - spin:,} |")
    print()
    print("The passes of a busy-wait loop are the machine model's (its pauses grow geometrically so that")
    print("a long wait costs few passes); a real processor spins for the whole wait.")
    print()
    print("Module functions by own instructions:")
    print()
    print("| function | instructions |")
    print("|---|---:|")
    for fn, c in boot.top("module", 12):
        print(f"| {fn} | {c:,} |")
    print()


def report_dumps(title: str, dumps: list[Dump], calls: dict[str, int], what: str) -> None:
    print(f"### {title}")
    print()
    print(f"| scenario | {what} per call, all | module's own | simulator | callbacks and driver |")
    print("|---|---:|---:|---:|---:|")
    for d in dumps:
        label = d.trigger.replace("Client Request:", "").strip()
        if label not in calls:
            continue
        n = calls[label]
        c = d.charged()
        print(f"| {label} | {per_call(sum(c.values()), n)} | {per_call(c['module'], n)} | "
              f"{per_call(c['simulator'], n)} | {per_call(c['driver'], n)} |")
    print()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", type=Path, default=ROOT / "build" / "sim")
    parser.add_argument("--keep", type=Path, help="keep the callgrind files in this folder")
    args = parser.parse_args()
    if not shutil.which("valgrind"):
        print("costs: valgrind not found (install valgrind)", file=sys.stderr)
        return 2
    work = args.keep or Path(tempfile.mkdtemp(prefix="costs."))
    work.mkdir(parents=True, exist_ok=True)
    try:
        report_boot(args.build_dir, work)
        dumps, stdout = callgrind(args.build_dir / "tools/bench/bench_stall", work / "stall", [])
        m = re.search(r"^(\d+) StallMicroseconds\(0\) and (\d+) TscTicksPerSecond", stdout, re.M)
        if not m:
            raise CostError(f"bench_stall said: {stdout!r}")
        report_dumps("StallMicroseconds lookup, the frequency HOB at the end of a 100-HOB list", dumps,
                     {"stall-0us": int(m[1]), "rate-lookup": int(m[2])}, "instructions")
        dumps, stdout = callgrind(args.build_dir / "tests/status_router/bench_router", work / "router", [])
        calls = {m[1]: int(m[2]) for m in re.finditer(r"^(\S+)\s+(\d+) reports ok$", stdout, re.M)}
        if not calls:
            raise CostError(f"bench_router said: {stdout!r}")
        report_dumps("ReportStatusCode (scenario: record / callbacks / HOBs in the list)", dumps, calls,
                     "instructions")
    except (CostError, OSError) as e:
        print(f"costs: {e}", file=sys.stderr)
        return 2
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
