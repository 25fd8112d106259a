#!/usr/bin/env python3
"""Keeps the figures of the documentation equal to what the build produces.

Two kinds of marked places in a Markdown file:

  <!-- BEGIN GENERATED: NAME --> ... <!-- END GENERATED: NAME -->
      a block written whole by a generator (tools/docs/guide_tables, built
      as build/sim/tools/docs/guide_tables; tools/docs/image_figures.py);
  <!-- BEGIN CHECKED: NAME --> ... <!-- END CHECKED: NAME -->
      an excerpt of a program's output, chosen by hand: inside its ``` fence
      every line must appear in the output in the same order, consecutive
      unless a line holding only "..." stands between them.

    doc_blocks.py check FILE... < BLOCKS     the generated blocks equal BLOCKS
    doc_blocks.py write FILE... < BLOCKS     ... and rewrites those that differ
    doc_blocks.py excerpt-check FILE NAME < OUTPUT
    doc_blocks.py excerpt-write FILE NAME < OUTPUT
                                             the excerpt NAME in FILE against
                                             OUTPUT; -write refreshes the figures
                                             of lines that differ only in them

BLOCKS is text holding generated blocks with their markers, as the
generators print them. Every block of BLOCKS must be found in at least one
FILE. Exit status: 0 the files agree (or were rewritten), 1 they do not
(a diff is printed), 2 bad usage or input.
"""

from __future__ import annotations

import difflib
import re
import sys
from dataclasses import dataclass
from pathlib import Path

BLOCK = re.compile(r"<!-- BEGIN (GENERATED|CHECKED): ([\w.-]+) -->\n(.*?)<!-- END \1: \2 -->", re.S)
# Figures a program's output holds: GUIDs, hexadecimal and decimal numbers.
FIGURE = re.compile(r"\{?[0-9A-F]{8}(?:-[0-9A-F]{4}){3}-[0-9A-F]{12}\}?|0x[0-9A-Fa-f]+|\d+(?:\.\d+)?")
GAP = "..."
FIX = "scripts/update-docs.sh rewrites them from the build"


class DocError(Exception):
    """Bad usage or input: exit status 2."""


@dataclass
class Block:
    kind: str
    name: str
    text: str
    start: int  # offset of the text in its document
    end: int


def blocks_in(text: str) -> list[Block]:
    return [Block(m.group(1), m.group(2), m.group(3), m.start(3), m.end(3)) for m in BLOCK.finditer(text)]


def read(path: Path) -> str:
    try:
        return path.read_text(encoding="utf-8")
    except OSError as e:
        raise DocError(f"{path}: {e.strerror}") from e


def replace_generated(docs: dict[Path, str], wanted: list[Block]) -> tuple[dict[Path, str], list[str]]:
    """The documents with each wanted block put in, and a diff per block that differed."""
    out = dict(docs)
    diffs = []
    for want in wanted:
        found = False
        for path, text in out.items():
            for have in blocks_in(text):
                if have.kind != "GENERATED" or have.name != want.name:
                    continue
                found = True
                if have.text != want.text:
                    diffs.append("".join(difflib.unified_diff(
                        have.text.splitlines(True), want.text.splitlines(True),
                        f"{path} ({want.name})", f"generated ({want.name})")))
                    text = text[:have.start] + want.text + text[have.end:]
                    out[path] = text
                break
        if not found:
            raise DocError(f"no file holds the generated block '{want.name}': "
                           f"{', '.join(str(p) for p in docs)}")
    return out, diffs


def fenced_lines(block: Block) -> list[str]:
    lines = block.text.splitlines()
    fences = [i for i, line in enumerate(lines) if line.startswith("```")]
    if len(fences) < 2:
        raise DocError(f"the excerpt '{block.name}' has no ``` fence")
    return lines[fences[0] + 1:fences[1]]


def shape(line: str) -> str:
    return " ".join(FIGURE.sub("#", line).split())


def match_excerpt(excerpt: list[str], output: list[str]) -> tuple[list[str], list[str]]:
    """The excerpt with each line replaced by the output line it stands for,
    and the problems: lines found nowhere, or found only with other figures."""
    result, problems = [], []
    pos, gap = 0, True
    for line in excerpt:
        if line.strip() == GAP:
            result.append(line)
            gap = True
            continue
        candidates = range(pos, len(output)) if gap else range(pos, min(pos + 1, len(output)))
        exact = next((i for i in candidates if output[i] == line), None)
        similar = exact if exact is not None else next((i for i in candidates if shape(output[i]) == shape(line)), None)
        if similar is None:
            where = "after the line before it" if not gap else "in the output"
            problems.append(f"not found {where}: {line}")
            result.append(line)
        else:
            if exact is None:
                problems.append(f"figures differ:\n  the document: {line}\n  the output:   {output[similar]}")
            result.append(output[similar])
            pos = similar + 1
        gap = False
    return result, problems


def excerpt(path: Path, name: str, output: str, write: bool) -> int:
    text = read(path)
    block = next((b for b in blocks_in(text) if b.kind == "CHECKED" and b.name == name), None)
    if block is None:
        raise DocError(f"{path}: no checked excerpt '{name}'")
    lines = fenced_lines(block)
    result, problems = match_excerpt(lines, output.splitlines())
    if not problems:
        print(f"{path}: excerpt '{name}': {len(lines)} lines, each in the output")
        return 0
    unfixable = [p for p in problems if p.startswith("not found")]
    if write and not unfixable:
        new_block = block.text.replace("\n".join(lines), "\n".join(result), 1)
        path.write_text(text[:block.start] + new_block + text[block.end:], encoding="utf-8")
        print(f"{path}: excerpt '{name}': {len(problems)} line(s) brought up to date")
        return 0
    for p in problems:
        print(f"{path}: excerpt '{name}': {p}", file=sys.stderr)
    hint = "choose other lines by hand" if unfixable else FIX
    print(f"{path}: excerpt '{name}' does not match the output; {hint}", file=sys.stderr)
    return 1


def generated(paths: list[Path], blocks_text: str, write: bool) -> int:
    wanted = [b for b in blocks_in(blocks_text) if b.kind == "GENERATED"]
    if not wanted:
        raise DocError("standard input holds no generated block")
    docs = {p: read(p) for p in paths}
    new, diffs = replace_generated(docs, wanted)
    if not diffs:
        print(f"{len(wanted)} generated block(s) up to date in {', '.join(str(p) for p in paths)}")
        return 0
    if write:
        for p in paths:
            if new[p] != docs[p]:
                p.write_text(new[p], encoding="utf-8")
        print(f"{len(diffs)} generated block(s) rewritten")
        return 0
    for d in diffs:
        sys.stderr.write(d)
    print(f"{len(diffs)} generated block(s) out of date; {FIX}", file=sys.stderr)
    return 1


def main(argv: list[str]) -> int:
    if len(argv) >= 1 and argv[0] in ("-h", "--help"):
        print(__doc__)
        return 0
    try:
        if len(argv) >= 2 and argv[0] in ("check", "write"):
            return generated([Path(a) for a in argv[1:]], sys.stdin.read(), argv[0] == "write")
        if len(argv) == 3 and argv[0] in ("excerpt-check", "excerpt-write"):
            return excerpt(Path(argv[1]), argv[2], sys.stdin.read(), argv[0] == "excerpt-write")
        raise DocError("usage: doc_blocks.py check|write FILE... < BLOCKS, "
                       "or doc_blocks.py excerpt-check|excerpt-write FILE NAME < OUTPUT")
    except DocError as e:
        print(f"doc_blocks: {e}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
