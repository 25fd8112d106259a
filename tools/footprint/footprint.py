#!/usr/bin/env python3
"""Footprint of the PEI module images: sizes and stack depths, against budgets.

Builds the target images (unless --no-build), then prints a Markdown report:
for each image its size as linked (PE32) and as stored in the ROM (TE, the
NAME.te file the ROM builder writes beside NAME.efi), headers, code,
read-only data, writable data and base relocations, and the largest stack
depth of its entry point and of each callback and PPI function named in the
budget file, from the image's own disassembly (stack_depth.py says how).

    tools/footprint/footprint.py [--build-dir build/target] [--no-build]
                                 [--budgets tools/footprint/budgets.toml] [--check]

With --check, every figure is held to its budget and the exit status is 1
when one is over (or when the stack walk met something it cannot follow
that the budget file does not accept).
"""

from __future__ import annotations

import argparse
import shutil
import subprocess
import sys
import tomllib
from dataclasses import dataclass
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))

from link_map import Chunk, LinkMap, MapError, plain_name, read_map  # noqa: E402
from pe_file import TE_HEADER_SIZE, ImageError, PeImage, TeImage, read_image, read_te  # noqa: E402
from stack_depth import AnalysisError, Depth, Function, StackAnalysis, disassemble  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]


class FootprintError(Exception):
    pass


@dataclass
class Sizes:
    file: int
    headers: int
    te_file: int
    te_headers: int
    code: int
    rodata: int
    writable: int  # bytes of writable data (chunks in writable sections)
    writable_sections: int
    writable_section_bytes: int  # their size in memory, rounded to the section alignment
    reloc: int
    alignment: int
    largest_datum_alignment: int


@dataclass
class Report:
    name: str
    sizes: Sizes
    depths: dict[str, Depth]


def build(build_dir: Path) -> None:
    # The TE images come from the ROM builder, a tool of the simulator
    # build: scripts/build.sh builds both builds and writes them.
    if build_dir.resolve() != (ROOT / "build" / "target").resolve():
        raise FootprintError(f"{build_dir}: only build/target is built here (scripts/build.sh); "
                             "measure another build with --no-build")
    run(["scripts/build.sh"], "building the images (scripts/build.sh)")


def run(cmd: list[str], what: str) -> None:
    done = subprocess.run(cmd, cwd=ROOT, capture_output=True, text=True)
    if done.returncode != 0:
        tail = "\n".join((done.stdout + done.stderr).splitlines()[-30:])
        raise FootprintError(f"{what} failed ({' '.join(cmd)}):\n{tail}")


def align_up(value: int, alignment: int) -> int:
    return (value + alignment - 1) // alignment * alignment if alignment else value


def te_of(image: PeImage, te: TeImage) -> TeImage:
    """The TE image, once it is known to be made from this PE32 image as it is now."""
    expected = image.file_size - image.section_table_offset + TE_HEADER_SIZE
    if (te.stripped_size != image.section_table_offset or te.section_count != len(image.sections)
            or te.file_size != expected):
        raise FootprintError(
            f"{te.path} is not the TE image of {image.path} as it is now (StrippedSize {te.stripped_size}, "
            f"{te.section_count} sections, {te.file_size} bytes; expected {image.section_table_offset}, "
            f"{len(image.sections)}, {expected}): rerun scripts/build.sh, which writes it")
    return te


def measure_sizes(image: PeImage, te: TeImage, link_map: LinkMap) -> Sizes:
    kinds = {"code": 0, "rodata": 0, "data": 0}
    writable_outputs = {s.name for s in image.sections if s.writable}
    writable = 0
    for chunk in link_map.chunks:
        if chunk.output in writable_outputs:
            writable += chunk.size
        elif chunk.kind in kinds:
            kinds[chunk.kind] += chunk.size
    reloc = image.section(".reloc")
    writable_sections = [s for s in image.sections if s.writable]
    te = te_of(image, te)
    return Sizes(
        file=image.file_size,
        headers=image.size_of_headers,
        te_file=te.file_size,
        # Up to the first section, as for the PE32 headers: the TE header, the
        # section table and what pads it to the first section's RVA.
        te_headers=image.size_of_headers - image.section_table_offset + TE_HEADER_SIZE,
        code=kinds["code"],
        rodata=kinds["rodata"],
        writable=writable,
        writable_sections=len(writable_sections),
        writable_section_bytes=sum(align_up(s.virtual_size, image.section_alignment) for s in writable_sections),
        reloc=reloc.virtual_size if reloc else 0,
        alignment=image.section_alignment,
        largest_datum_alignment=max((c.align for c in link_map.chunks if c.size), default=1),
    )


def functions_of(link_map: LinkMap) -> list[Function]:
    out = []
    for chunk in link_map.chunks:
        if chunk.kind != "code" or chunk.size == 0:
            continue
        name = plain_name(chunk.symbols[0]) if chunk.symbols else f"code@{chunk.rva:#x}"
        out.append(Function(name, chunk.rva, chunk.end))
    return out


def code_ranges(functions: list[Function]) -> list[tuple[int, int]]:
    ranges: list[list[int]] = []
    for f in sorted(functions, key=lambda f: f.start):
        if ranges and ranges[-1][1] == f.start:
            ranges[-1][1] = f.end
        else:
            ranges.append([f.start, f.end])
    return [(a, b) for a, b in ranges]


def table_range(link_map: LinkMap, name: str) -> tuple[int, int]:
    chunk: Chunk | None = link_map.symbol(name)
    if chunk is None:
        raise FootprintError(f"{link_map.path}: no datum {name!r} for the indirect calls that use it")
    return chunk.rva, chunk.end


def measure(name: str, budget: dict, build_dir: Path, objdump: str) -> Report:
    image_path = build_dir / "images" / f"{name}.efi"
    te_path = build_dir / "images" / f"{name}.te"
    map_path = build_dir / "images" / f"{name}.lldmap"
    for path in (image_path, te_path, map_path):
        if not path.exists():
            raise FootprintError(f"{path} is missing (scripts/build.sh builds the images and writes it)")
    image = read_image(image_path)
    link_map = read_map(map_path)
    sizes = measure_sizes(image, read_te(te_path), link_map)
    functions = functions_of(link_map)
    instructions = disassemble(objdump, str(image_path), code_ranges(functions), image.image_base)
    tables = {t: table_range(link_map, t) for t in budget.get("tables", [])}
    analysis = StackAnalysis(functions, instructions, image.read_u32, tables, image.image_base)
    depths = {root: analysis.depth_of(root) for root in budget["stack"]}
    return Report(name, sizes, depths)


def kib(n: int) -> str:
    return f"{n} ({n / 1024:.2f} KiB)"


def print_report(reports: list[Report], budgets: dict) -> None:
    print("| image | PE32 bytes | TE bytes (in the ROM) | PE32 headers | TE headers | code | read-only data | "
          "writable data | .reloc | alignment |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in reports:
        s = r.sizes
        budget = budgets[r.name]
        writable = f"{s.writable} in {s.writable_sections} section(s) of {s.writable_section_bytes}"
        print(f"| {r.name} | {kib(s.file)} / budget {budget['file_bytes']} | "
              f"{kib(s.te_file)} / budget {budget['te_bytes']} | {s.headers} | {s.te_headers} | {s.code} | "
              f"{s.rodata} | {writable} | {s.reloc} | {s.alignment} |")
    print()
    print("PE32: the image as linked. TE: as the ROM stores it, the PE32 headers before the section table")
    print("replaced by the 40-byte TE header; code, data and relocations are the same bytes.")
    print()
    print("| function | stack bytes | budget | deepest chain | calls not followed |")
    print("|---|---:|---:|---|---|")
    for r in reports:
        for root, d in r.depths.items():
            cell = f"{len(d.external)} indirect" + (f", {len(d.notes)} other" if d.notes else "")
            print(f"| {r.name}: {root} | {d.bytes} | {budgets[r.name]['stack'][root]} | "
                  f"{' → '.join(d.chain)} | {cell} |")
    print()
    print("Stack bytes: the deepest path below the caller's arguments, return addresses and pushed")
    print("arguments included. An indirect call counts up to the return address it pushes: its callee")
    print("is outside the image (the PEI Foundation, a PPI, a registered callback) and adds its own")
    print("depth to the figure listed for the call.")
    print()
    for r in reports:
        for root, d in r.depths.items():
            calls = ", ".join(f"{where} `{operand}` at {used}" for where, operand, used in d.external)
            print(f"- {r.name}: {root}: indirect calls: {calls or 'none'}")
            for n in d.notes:
                print(f"- {r.name}: {root}: not followed: {n}")


def check(reports: list[Report], budgets: dict) -> list[str]:
    over = []
    for r in reports:
        b, s = budgets[r.name], r.sizes
        figures = [("file bytes", s.file, b["file_bytes"]),
                   ("TE file bytes", s.te_file, b["te_bytes"]),
                   ("writable data bytes", s.writable, b["writable_bytes"]),
                   ("writable sections", s.writable_sections, b["writable_sections"])]
        figures += [(f"stack bytes of {root}", d.bytes, b["stack"][root]) for root, d in r.depths.items()]
        for what, value, limit in figures:
            if value > limit:
                over.append(f"{r.name}: {what} {value} > budget {limit}")
        if s.largest_datum_alignment > s.alignment:
            over.append(f"{r.name}: a datum needs {s.largest_datum_alignment}-byte alignment but sections are "
                        f"aligned to {s.alignment}: relocated to another base it could lose it")
        accepted = b.get("accept", [])
        for root, d in r.depths.items():
            for n in d.notes:
                if any(a in n for a in accepted):
                    continue
                over.append(f"{r.name}: {root}: the stack walk cannot follow: {n}")
    return over


def print_run_figures(engine_bench: Path) -> None:
    """The shipped images as they run on the image engine, beside the static figures above."""
    print("## The images as they run (image engine, every example scenario)")
    print()
    if not engine_bench.exists():
        print(f"(not measured: {engine_bench} is not built; scripts/build.sh builds it)")
        print()
        return
    scenarios = sorted(str(p) for p in (ROOT / "scenarios").glob("*.toml"))
    result = subprocess.run([str(engine_bench), "figures", *scenarios], capture_output=True, text=True)
    if result.returncode != 0:
        raise FootprintError(f"{engine_bench} figures failed: {result.stderr.strip()}")
    print("Stack: the deepest store below the stack pointer at the module's entry, host frames excluded.")
    print("Instructions: executed in the images; busy-wait passes are those between two primitives that the")
    print("hardware trace coalesces into one entry.")
    print()
    print(result.stdout.rstrip())
    print()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", type=Path, default=ROOT / "build" / "target")
    parser.add_argument("--budgets", type=Path, default=Path(__file__).resolve().parent / "budgets.toml")
    parser.add_argument("--no-build", action="store_true", help="measure the images as they are")
    parser.add_argument("--check", action="store_true", help="fail when a figure is over its budget")
    parser.add_argument("--objdump", default=shutil.which("llvm-objdump") or shutil.which("llvm-objdump-14"))
    parser.add_argument("--engine-bench", type=Path, default=ROOT / "build" / "sim" / "tools" / "bench" / "engine_bench",
                        help="the simulator build's engine_bench, for the figures of the images as they run")
    args = parser.parse_args()
    try:
        if not args.objdump:
            raise FootprintError("llvm-objdump not found (install llvm)")
        with args.budgets.open("rb") as f:
            budgets = tomllib.load(f)
        if not args.no_build:
            build(args.build_dir)
        reports = [measure(name, budget, args.build_dir, args.objdump) for name, budget in budgets.items()]
    except (FootprintError, ImageError, MapError, AnalysisError, OSError, tomllib.TOMLDecodeError,
            KeyError) as e:
        print(f"footprint: {e}", file=sys.stderr)
        return 2
    print_report(reports, budgets)
    try:
        print_run_figures(args.engine_bench)
    except (FootprintError, OSError) as e:
        print(f"footprint: {e}", file=sys.stderr)
        return 2
    if args.check:
        over = check(reports, budgets)
        for line in over:
            print(f"footprint: over budget: {line}", file=sys.stderr)
        if over:
            print(f"footprint: {len(over)} figure(s) over budget; a change that grows a figure raises its "
                  f"budget in {args.budgets.name} in the same commit", file=sys.stderr)
            return 1
        print("footprint: every figure within its budget")
    return 0


if __name__ == "__main__":
    sys.exit(main())
