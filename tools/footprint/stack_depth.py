"""Largest stack depth of a function of a linked IA-32 image, read from its
disassembly.

Every function's code is walked from its entry along every path, keeping
the number of bytes it holds below its return address: pushes (including
the arguments it pushes for a call), pops, "sub/add $n, %esp", frame-pointer
epilogues and stack realignment. A direct call adds the return address and
the callee's own largest depth; a callee that pops its arguments
("ret $n", stdcall helpers) gives them back after the call. A function's
depth is the largest figure over all its paths, its own return address
included (the arguments its caller pushed are the caller's).

Working on the linked image rather than on the compiler's per-object
-fstack-usage figures gives the depth of the code that actually ships, with
link-time inlining, the pushed arguments and the return addresses that
those figures leave out.

What the walk cannot follow is reported, not guessed:
- an indirect call (through the PEI Services table, a PPI, a registered
  callback) leaves the image: the depth counts up to and including the
  return address it pushes, and the call is listed;
- except in a function that takes the address of a configured function
  table (the task table): its indirect calls are taken as calls of every
  function whose address the table holds (and still listed);
- recursion, an indirect jump that is not a jump table, a write to %esp
  the walk does not model.
"""

from __future__ import annotations

import re
import subprocess
from dataclasses import dataclass, field
from typing import Callable, Iterable

_INSN = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)(?:\s+(.*?))?\s*$")
_HEX_TARGET = re.compile(r"^(0x[0-9a-f]+)\b")
_JUMP_TABLE = re.compile(r"^\*(-?\d+)\(,%(\w+),4\)$")
_NUMBER = re.compile(r"(?<![\w%])(-?(?:0x[0-9a-f]+|\d+))(?=\(|\b)")

PUSH_BYTES = {"pushl": 4, "pushw": 2, "pushfl": 4, "pushfw": 2, "pushal": 32}
POP_BYTES = {"popl": 4, "popw": 2, "popfl": 4, "popfw": 2, "popal": 32}
ENDS_PATH = {"ud2", "int3"}


@dataclass(frozen=True)
class Instruction:
    address: int
    mnemonic: str
    operands: str


@dataclass(frozen=True)
class Function:
    name: str
    start: int
    end: int


@dataclass
class Depth:
    """The largest depth of one function, callees included."""

    bytes: int  # its own return address included
    chain: list[str]  # the deepest call chain, the function first
    pops: int = 0  # argument bytes it pops on return (ret $n)
    # Indirect calls: (where, operand, bytes in use once the call has pushed
    # its return address, counted like `bytes`).
    external: list[tuple[str, str, int]] = field(default_factory=list)
    notes: list[str] = field(default_factory=list)  # anything else the walk could not follow


class AnalysisError(Exception):
    pass


def parse_objdump(text: str) -> list[Instruction]:
    """Instructions of `llvm-objdump -d --no-show-raw-insn` output (AT&T)."""
    out = []
    for line in text.splitlines():
        m = _INSN.match(line)
        if not m or line.rstrip().endswith(">:"):
            continue
        operands = (m[3] or "").split("#", 1)[0]
        operands = re.sub(r"\s*<[^>]*>", "", operands).strip()
        out.append(Instruction(int(m[1], 16), m[2], operands))
    return out


def disassemble(objdump: str, image: str, ranges: Iterable[tuple[int, int]], image_base: int) -> list[Instruction]:
    """Disassembles the given RVA ranges of the image (code only: the
    read-only data merged into .text would decode as nonsense)."""
    out: list[Instruction] = []
    for start, end in ranges:
        cmd = [objdump, "-d", "--no-show-raw-insn", f"--start-address={start + image_base:#x}",
               f"--stop-address={end + image_base:#x}", image]
        done = subprocess.run(cmd, capture_output=True, text=True)
        if done.returncode != 0:
            raise AnalysisError(f"{' '.join(cmd)} failed: {done.stderr.strip()}")
        out += [Instruction(i.address - image_base, i.mnemonic, i.operands) for i in parse_objdump(done.stdout)]
    return out


def _immediate(text: str) -> int:
    return int(text[1:], 0)


class StackAnalysis:
    """Depths of the functions of one image.

    functions: every function of the image (start and end RVAs);
    instructions: their disassembly (RVAs);
    read_u32: reads a 32-bit word of the image at an RVA (jump tables);
    tables: name -> (start RVA, end RVA) of function tables whose entries
            are the targets of the indirect calls of any function that
            takes the table's address;
    image_base: added to RVAs in absolute addresses (immediates, tables).
    """

    def __init__(self, functions: list[Function], instructions: list[Instruction],
                 read_u32: Callable[[int], int], tables: dict[str, tuple[int, int]] | None = None,
                 image_base: int = 0):
        self.functions = sorted(functions, key=lambda f: f.start)
        self.by_start = {f.start: f for f in self.functions}
        self.code = {i.address: i for i in instructions}
        self.order = sorted(self.code)
        self.read_u32 = read_u32
        self.image_base = image_base
        self.tables = {}
        for name, (start, end) in (tables or {}).items():
            targets = []
            for rva in range(start, end - 3, 4):
                word = read_u32(rva) - image_base
                if word in self.by_start and word not in targets:
                    targets.append(word)
            self.tables[name] = (start, end, targets)
        self.results: dict[int, Depth] = {}
        self.active: list[int] = []

    def function_named(self, name: str) -> Function | None:
        return next((f for f in self.functions if f.name == name), None)

    def depth_of(self, name: str) -> Depth:
        f = self.function_named(name)
        if f is None:
            raise AnalysisError(f"no function {name!r} in the image")
        return self._depth(f)

    # The walk ---------------------------------------------------------

    def _next(self, address: int) -> int | None:
        # The address after an instruction: the next decoded one.
        from bisect import bisect_right
        i = bisect_right(self.order, address)
        return self.order[i] if i < len(self.order) else None

    def _references(self, f: Function) -> list[str]:
        found = []
        for a in self.order:
            if a < f.start or a >= f.end:
                continue
            for token in _NUMBER.findall(self.code[a].operands):
                value = int(token, 0) - self.image_base
                for name, (start, end, _) in self.tables.items():
                    if start <= value < end and name not in found:
                        found.append(name)
        return found

    def _depth(self, f: Function) -> Depth:
        if f.start in self.results:
            return self.results[f.start]
        self.active.append(f.start)
        notes: list[str] = []
        external: list[tuple[str, str, int]] = []
        tables = self._references(f)
        table_targets = [t for name in tables for t in self.tables[name][2]]
        deepest = 0
        chain: list[str] = []
        pops: int | None = None
        seen: dict[int, int] = {}
        work = [(f.start, 0, None)]  # address, bytes held, bytes held when %ebp was set

        def note_external(where: str, operand: str, used: int) -> None:
            # One entry per call site, with the most bytes any path reaches it with.
            for i, (w, o, u) in enumerate(external):
                if (w, o) == (where, operand):
                    external[i] = (w, o, max(u, used))
                    return
            external.append((where, operand, used))

        def call(target: int, held: int, site: int, tail: bool) -> int:
            nonlocal deepest, chain
            callee = self.by_start.get(target)
            if callee is None:
                notes.append(f"{f.name}+{site - f.start:#x}: call to {target:#x}, not a function start")
                return 0
            if target in self.active:
                loop = " -> ".join(self.by_start[a].name for a in self.active[self.active.index(target):])
                notes.append(f"recursion: {loop} -> {callee.name}")
                return 0
            d = self._depth(callee)
            # A tail call reuses this function's return address.
            total = held + d.bytes - (4 if tail else 0)
            if total > deepest:
                deepest, chain = total, d.chain
            for n in d.notes:
                if n not in notes:
                    notes.append(n)
            for where, operand, used in d.external:
                note_external(where, operand, held + used - (4 if tail else 0))
            return d.pops

        while work:
            address, held, frame = work.pop()
            while True:
                if address < f.start or address >= f.end or address not in self.code:
                    notes.append(f"{f.name}: the walk left the function at {address:#x}")
                    break
                if address in seen:
                    if seen[address] != held:
                        notes.append(f"{f.name}+{address - f.start:#x}: reached with {seen[address]} and "
                                     f"{held} bytes held; the larger is counted")
                        if held <= seen[address]:
                            break
                    else:
                        break
                seen[address] = held
                if held > deepest:
                    deepest, chain = held, []
                insn = self.code[address]
                m, ops = insn.mnemonic, insn.operands
                following = self._next(address)
                if m in PUSH_BYTES:
                    held += PUSH_BYTES[m]
                elif m in POP_BYTES:
                    held -= POP_BYTES[m]
                elif m in ("subl", "addl") and ops.endswith(", %esp") and ops.startswith("$"):
                    n = _immediate(ops.split(",")[0])
                    held += n if m == "subl" else -n
                elif m == "leal" and ops.endswith("(%esp), %esp"):
                    held -= int(ops.split("(")[0] or "0", 0)
                elif m == "leal" and ops.endswith("(%ebp), %esp") and frame is not None:
                    held = frame - int(ops.split("(")[0] or "0", 0)
                elif m == "movl" and ops == "%esp, %ebp":
                    frame = held
                elif m == "movl" and ops == "%ebp, %esp" and frame is not None:
                    held = frame
                elif m in ("leave", "leavel") and frame is not None:
                    held = frame - 4
                elif m == "andl" and ops.endswith(", %esp") and ops.startswith("$-"):
                    # Realignment: at worst alignment - 4 bytes more (the stack is 4-aligned).
                    held += _immediate(ops.split(",")[0]) * -1 - 4
                elif m == "calll":
                    if ops.startswith("*"):
                        targets = table_targets
                        for t in targets:
                            call(t, held, address, tail=False)
                        if held + 4 > deepest:
                            deepest, chain = held + 4, []
                        where = f"{f.name}+{address - f.start:#x}"
                        if targets:
                            where += f" (also taken as a call of each {'/'.join(tables)} entry)"
                        note_external(where, ops, held + 8)
                    else:
                        hm = _HEX_TARGET.match(ops)
                        if not hm:
                            raise AnalysisError(f"{f.name}+{address - f.start:#x}: call operand {ops!r}")
                        held -= call(int(hm[1], 16), held, address, tail=False)
                elif m in ("jmp", "jmpl"):
                    hm = _HEX_TARGET.match(ops)
                    if hm:
                        target = int(hm[1], 16)
                        if f.start <= target < f.end:
                            address = target
                            continue
                        call(target, held, address, tail=True)
                        break
                    jt = _JUMP_TABLE.match(ops)
                    if jt:
                        for target in self._jump_table(f, int(jt[1])):
                            work.append((target, held, frame))
                        break
                    notes.append(f"{f.name}+{address - f.start:#x}: indirect jump {ops} not followed")
                    break
                elif m.startswith("j") or m.startswith("loop"):
                    hm = _HEX_TARGET.match(ops)
                    if not hm:
                        raise AnalysisError(f"{f.name}+{address - f.start:#x}: branch operand {ops!r}")
                    work.append((int(hm[1], 16), held, frame))
                elif m in ("retl", "retw", "ret"):
                    n = _immediate(ops) if ops.startswith("$") else 0
                    if held != 0:
                        notes.append(f"{f.name}+{address - f.start:#x}: returns with {held} bytes still held")
                    pops = n if pops is None else max(pops, n)
                    break
                elif m in ENDS_PATH:
                    break
                elif re.search(r"(^|, )%esp$", ops):
                    notes.append(f"{f.name}+{address - f.start:#x}: {m} {ops} changes %esp in a way "
                                 f"the walk does not model")
                if following is None:
                    notes.append(f"{f.name}: code ends without a return at {address:#x}")
                    break
                address = following
        self.active.pop()
        result = Depth(bytes=deepest + 4, chain=[f.name] + chain, pops=pops or 0, external=external, notes=notes)
        self.results[f.start] = result
        return result

    def _jump_table(self, f: Function, table: int) -> list[int]:
        targets = []
        rva = table - self.image_base
        while True:
            try:
                word = self.read_u32(rva) - self.image_base
            except Exception:
                break
            if not f.start <= word < f.end:
                break
            targets.append(word)
            rva += 4
        return targets
