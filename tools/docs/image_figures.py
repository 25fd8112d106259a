#!/usr/bin/env python3
"""The documentation's figures of the built images, as generated blocks.

    tools/docs/image_figures.py [--build-dir build/target]

Measures the target build's images with the footprint tool's own code
(tools/footprint: sizes from the image and its link map, stack depths from
its disassembly) and prints the blocks "images" and "stack" of
docs/integration-guide.md, with their markers, for tools/docs/doc_blocks.py.
Exit status: 0 printed, 2 the images or a tool are missing (77 instead when
PEI_DOCS_SKIP_MISSING=1 is set, for a test that may be skipped).
"""

from __future__ import annotations

import argparse
import os
import shutil
import sys
import tomllib
from pathlib import Path

sys.dont_write_bytecode = True
ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "footprint"))

import footprint  # noqa: E402

# What each image's writable data holds, said once here for the table.
WRITABLE_DATA = {"DKelInitPei": "the chipset series cache"}
# How each measured function is reached, for the stack table.
REACHED_BY = {
    "DKelInitPeiEntry": "the PEI Foundation: module entry",
    "DKelOnTrigger": "callback notification of `TriggerPpi`",
    "DKelPublishConfigHob": "callback notification of the end-of-PEI PPI (first)",
    "DKelOnEndOfPei": "callback notification of the end-of-PEI PPI (second): the tasks",
    "RscRouterPeiEntry": "the PEI Foundation: module entry",
    "Register": "the report-status-code handler PPI",
    "Unregister": "the report-status-code handler PPI",
    "ReportStatusCode": "the status-code PPI: every status code reported",
}


def block(name: str, text: str) -> str:
    return f"<!-- BEGIN GENERATED: {name} -->\n{text}<!-- END GENERATED: {name} -->\n"


def images_block(reports: list[footprint.Report]) -> str:
    lines = ["| Image | PE32 bytes | TE bytes (as the ROM stores it) | Section and file alignment | "
             "Writable sections | Writable data |",
             "|---|---|---|---|---|---|"]
    for r in reports:
        s = r.sizes
        sections = (f"{s.writable_sections}, {s.writable_section_bytes} bytes in memory"
                    if s.writable_sections else "none")
        data = f"{s.writable} byte{'s' if s.writable != 1 else ''}: {WRITABLE_DATA[r.name]}" if s.writable else "none"
        lines.append(f"| {r.name} | {s.file} | {s.te_file} | {s.alignment} | {sections} | {data} |")
    return "\n".join(lines) + "\n"


def stack_block(reports: list[footprint.Report]) -> str:
    lines = ["| Image | Function | Called by | Stack bytes, the module's own |",
             "|---|---|---|---|"]
    for r in reports:
        for root, d in r.depths.items():
            lines.append(f"| {r.name} | `{root}` | {REACHED_BY.get(root, '')} | {d.bytes} |")
    return "\n".join(lines) + "\n"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", type=Path, default=ROOT / "build" / "target")
    args = parser.parse_args()
    missing_status = 77 if os.environ.get("PEI_DOCS_SKIP_MISSING") == "1" else 2
    objdump = shutil.which("llvm-objdump") or shutil.which("llvm-objdump-14")
    if not objdump:
        print("image_figures: llvm-objdump not found (install llvm)", file=sys.stderr)
        return missing_status
    with (ROOT / "tools" / "footprint" / "budgets.toml").open("rb") as f:
        budgets = tomllib.load(f)
    try:
        reports = [footprint.measure(name, budget, args.build_dir, objdump) for name, budget in budgets.items()]
    except footprint.FootprintError as e:
        print(f"image_figures: {e}", file=sys.stderr)
        return missing_status
    except (footprint.ImageError, footprint.MapError, footprint.AnalysisError, OSError) as e:
        print(f"image_figures: {e}", file=sys.stderr)
        return 2
    sys.stdout.write(block("images", images_block(reports)) + "\n" + block("stack", stack_block(reports)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
