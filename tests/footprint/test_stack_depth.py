"""The footprint tool's stack walk on hand-written IA-32 disassembly.

Each case lays out a few functions as llvm-objdump prints them and states
the depth worked out by hand: return addresses, pushes, frames and what the
callees add.
"""

import unittest

from stack_depth import Function, StackAnalysis, parse_objdump


def program(listing: str, words: dict[int, int] | None = None, tables=None) -> StackAnalysis:
    """Functions from 'name:' lines followed by instructions; each runs to
    the next function's first address."""
    functions, instructions = [], []
    current = None
    for line in listing.strip().splitlines():
        line = line.strip()
        if line.endswith(":") and not line[0].isdigit():
            current = [line[:-1], None]
            functions.append(current)
            continue
        insn = parse_objdump("  " + line)[0]
        if current[1] is None:
            current[1] = insn.address
        instructions.append(insn)
    last = max(i.address for i in instructions) + 1
    starts = [f[1] for f in functions] + [last]
    funcs = [Function(name, start, starts[k + 1]) for k, (name, start) in enumerate(functions)]
    memory = words or {}
    return StackAnalysis(funcs, instructions, lambda rva: memory[rva], tables)


class StackDepthTest(unittest.TestCase):
    def test_frame_and_callee(self):
        a = program("""
            f:
            100: pushl %ebx
            101: subl $16, %esp
            104: calll 0x200 <g>
            109: addl $16, %esp
            10c: popl %ebx
            10d: retl
            g:
            200: pushl %esi
            201: popl %esi
            202: retl
        """)
        # f: its return address 4, %ebx 4, frame 16; g: return address 4, %esi 4.
        d = a.depth_of("f")
        self.assertEqual(d.bytes, 4 + 4 + 16 + 4 + 4)
        self.assertEqual(d.chain, ["f", "g"])
        self.assertEqual(d.notes, [])

    def test_pushed_arguments_and_an_indirect_call(self):
        a = program("""
            f:
            100: pushl $1
            102: pushl %eax
            103: calll *24(%ecx)
            106: addl $8, %esp
            109: retl
        """)
        d = a.depth_of("f")
        # Return address, two arguments, the return address of the call.
        self.assertEqual(d.bytes, 4 + 8 + 4)
        self.assertEqual(d.external, [("f+0x3", "*24(%ecx)", 16)])

    def test_callee_that_pops_its_arguments(self):
        a = program("""
            f:
            100: pushl %eax
            101: pushl %eax
            102: calll 0x200 <g>
            107: pushl %eax
            108: calll 0x300 <h>
            10d: popl %eax
            10e: retl
            g:
            200: retl $8
            h:
            300: subl $40, %esp
            303: addl $40, %esp
            306: retl
        """)
        # After g the 8 argument bytes are gone: h runs with one push held.
        d = a.depth_of("f")
        self.assertEqual(d.bytes, 4 + 4 + 4 + 40)
        self.assertEqual(d.chain, ["f", "h"])
        self.assertEqual(d.notes, [])

    def test_tail_call_reuses_the_return_address(self):
        a = program("""
            f:
            100: pushl %ebx
            101: popl %ebx
            102: jmp 0x200 <g>
            g:
            200: subl $12, %esp
            203: addl $12, %esp
            206: retl
        """)
        self.assertEqual(a.depth_of("f").bytes, 4 + 12)

    def test_the_deeper_branch_counts(self):
        a = program("""
            f:
            100: testl %eax, %eax
            102: je 0x110 <f+0x10>
            104: subl $100, %esp
            107: addl $100, %esp
            10a: retl
            110: subl $8, %esp
            113: addl $8, %esp
            116: retl
        """)
        self.assertEqual(a.depth_of("f").bytes, 104)

    def test_frame_pointer_and_realignment(self):
        a = program("""
            f:
            100: pushl %ebp
            101: movl %esp, %ebp
            103: andl $-8, %esp
            106: subl $16, %esp
            109: leal -0(%ebp), %esp
            10c: popl %ebp
            10d: retl
        """)
        # %ebp 4, at worst 4 bytes of realignment, frame 16.
        d = a.depth_of("f")
        self.assertEqual(d.bytes, 4 + 4 + 4 + 16)
        self.assertEqual(d.notes, [])

    def test_recursion_is_reported(self):
        a = program("""
            f:
            100: pushl %eax
            101: calll 0x200 <g>
            106: popl %eax
            107: retl
            g:
            200: calll 0x100 <f>
            205: retl
        """)
        d = a.depth_of("f")
        self.assertIn("recursion: f -> g -> f", d.notes)

    def test_indirect_calls_of_a_function_table(self):
        # The table at 0x400 holds the addresses of t1 and t2 and a string pointer.
        words = {0x400: 0x200, 0x404: 0x300, 0x408: 0x999}
        a = program("""
            f:
            100: movl $1024, %ebx
            105: calll *(%ebx)
            107: retl
            t1:
            200: subl $20, %esp
            203: addl $20, %esp
            206: retl
            t2:
            300: subl $60, %esp
            303: addl $60, %esp
            306: retl
        """, words, tables={"Tasks": (0x400, 0x40C)})
        d = a.depth_of("f")
        self.assertEqual(d.bytes, 4 + 4 + 60)
        self.assertEqual(d.chain, ["f", "t2"])
        self.assertEqual(len(d.external), 1)
        self.assertIn("Tasks", d.external[0][0])

    def test_jump_table(self):
        words = {0x500: 0x110, 0x504: 0x120, 0x508: 0x777}
        a = program("""
            f:
            100: jmpl *1280(,%eax,4)
            110: retl
            120: subl $32, %esp
            123: addl $32, %esp
            126: retl
        """, words)
        self.assertEqual(a.depth_of("f").bytes, 36)
        self.assertEqual(a.depth_of("f").notes, [])

    def test_unmodelled_stack_write_is_reported(self):
        a = program("""
            f:
            100: movl %eax, %esp
            102: retl
        """)
        self.assertTrue(any("does not model" in n for n in a.depth_of("f").notes))

    def test_objdump_lines(self):
        text = """
out/D.efi:\tfile format coff-i386

Disassembly of section .text:

000001e8 <.text>:
     1e8:      \tpushl\t%ebx
     1ea:      \tsubl\t$1692, %esp             # imm = 0x69C
     1fb:      \tcalll\t0x554 <.text+0x36c>
"""
        insns = parse_objdump(text)
        self.assertEqual([(i.address, i.mnemonic, i.operands) for i in insns],
                         [(0x1E8, "pushl", "%ebx"), (0x1EA, "subl", "$1692, %esp"), (0x1FB, "calll", "0x554")])


if __name__ == "__main__":
    unittest.main()
