"""Reads the map that lld-link writes with /lldmap: output sections, the
input chunks placed in them (one per function or datum, the objects being
compiled with one section per function and per datum) and their symbols.

Each line starts with "address size align " (hex, hex, decimal); what
follows is indented by 0 (an output section), 8 (an input chunk,
"file:(section)") or 16 (a symbol, demangled) spaces.
"""

from __future__ import annotations

import re
from dataclasses import dataclass, field
from pathlib import Path

_LINE = re.compile(r"^([0-9a-f]{8}) ([0-9a-f]{8}) +(\d+) (.*)$")
_INPUT = re.compile(r"^(.*):\(([^()]*)\)$")


class MapError(Exception):
    """The map file does not read as lld-link's /lldmap output."""


@dataclass
class Chunk:
    rva: int
    size: int
    align: int
    output: str  # output section (".text", ".data", ...)
    input: str  # input section name (".text", ".rdata", ".data", ".bss", ...)
    file: str
    symbols: list[str] = field(default_factory=list)

    @property
    def end(self) -> int:
        return self.rva + self.size

    @property
    def kind(self) -> str:
        """'code', 'rodata', 'data' or 'other', from the input section's name."""
        base = self.input.split("$", 1)[0]
        if base == ".text":
            return "code"
        if base in (".rdata", ".rodata"):
            return "rodata"
        if base in (".data", ".bss"):
            return "data"
        return "other"


@dataclass
class LinkMap:
    path: Path
    chunks: list[Chunk]

    def symbol(self, name: str) -> Chunk | None:
        """The chunk that a symbol (by plain name) starts, if any."""
        for chunk in self.chunks:
            if any(plain_name(s) == name for s in chunk.symbols):
                return chunk
        return None


def plain_name(symbol: str) -> str:
    """The function or datum's own name, as source code writes it.

    '_DKelOnTrigger' -> 'DKelOnTrigger' (C, cdecl decoration);
    '@Name@8' -> 'Name' (fastcall); '_Name@8' -> 'Name' (stdcall);
    'struct X * __cdecl ns::Name(int)' -> 'Name' (demangled C++).
    """
    s = symbol.strip()
    if "(" in s:
        s = s[: s.index("(")]
        s = s.split()[-1] if s.split() else s
        s = s.rsplit("::", 1)[-1]
        return s
    if s.startswith("@") and "@" in s[1:]:
        return s[1: s.index("@", 1)]
    if s.startswith("_"):
        s = s[1:]
        if re.search(r"@\d+$", s):
            s = s[: s.rindex("@")]
    return s


def read_map(path: Path) -> LinkMap:
    chunks: list[Chunk] = []
    output = ""
    for number, line in enumerate(path.read_text().splitlines(), 1):
        if number == 1 and line.startswith("Address"):
            continue
        m = _LINE.match(line)
        if not m:
            if line.strip():
                raise MapError(f"{path}:{number}: not a map line: {line!r}")
            continue
        rva, size, align = int(m[1], 16), int(m[2], 16), int(m[3])
        rest = m[4]
        indent = len(rest) - len(rest.lstrip(" "))
        text = rest.strip()
        if indent == 0:
            output = text
        elif indent == 8:
            im = _INPUT.match(text)
            if not im:
                raise MapError(f"{path}:{number}: input chunk without '(section)': {text!r}")
            chunks.append(Chunk(rva, size, align, output, im[2], im[1]))
        elif indent == 16:
            if not chunks:
                raise MapError(f"{path}:{number}: symbol before any input chunk")
            chunks[-1].symbols.append(text)
        else:
            raise MapError(f"{path}:{number}: unexpected indentation {indent}")
    if not chunks:
        raise MapError(f"{path}: no input chunks")
    return LinkMap(path, chunks)
