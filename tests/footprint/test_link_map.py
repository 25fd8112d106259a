"""The footprint tool's reading of lld-link's /lldmap output and of symbol names."""

import tempfile
import unittest
from pathlib import Path

from link_map import MapError, plain_name, read_map

# Columns as lld-link 14 writes them: address, size, alignment, then an
# output section, an input chunk (8 spaces) or a symbol (16 spaces).
SAMPLE = """Address  Size     Align Out     In      Symbol
000001e8 00000100  4096 .text
000001e8 000000d1     1         m.lto.obj:(.text)
000001e8 00000000     0                 _DKelOnTrigger
000002b9 0000002f     1         m.lto.obj:(.text)
000002b9 00000000     0                 struct DKelConfig * __cdecl DKelLocateConfig(void)
000002e8 00000010     4         m.lto.obj:(.rdata)
000002e8 00000000     0                 _DKelTaskTable
00000300 00000004  4096 .data
00000300 00000001     1         m.lto.obj:(.data)
00000300 00000000     0                 _ChipsetSeriesCache
00000304 00000028  4096 .reloc
"""


class LinkMapTest(unittest.TestCase):
    def read(self, text):
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "image.lldmap"
            path.write_text(text)
            return read_map(path)

    def test_chunks_with_their_sections_and_symbols(self):
        m = self.read(SAMPLE)
        rows = [(c.rva, c.size, c.align, c.output, c.kind, [plain_name(s) for s in c.symbols]) for c in m.chunks]
        self.assertEqual(rows, [
            (0x1E8, 0xD1, 1, ".text", "code", ["DKelOnTrigger"]),
            (0x2B9, 0x2F, 1, ".text", "code", ["DKelLocateConfig"]),
            (0x2E8, 0x10, 4, ".text", "rodata", ["DKelTaskTable"]),
            (0x300, 0x1, 1, ".data", "data", ["ChipsetSeriesCache"]),
        ])
        self.assertEqual(m.symbol("DKelTaskTable").rva, 0x2E8)

    def test_a_line_of_another_form_is_an_error_with_its_place(self):
        with self.assertRaisesRegex(MapError, r"image.lldmap:2: not a map line"):
            self.read("Address  Size     Align Out     In      Symbol\nsomething else\n")

    def test_plain_names(self):
        cases = [
            ("_DKelInitPeiEntry", "DKelInitPeiEntry"),  # C, cdecl
            ("__aulldiv", "_aulldiv"),  # the helper's own name starts with an underscore
            ("_Helper@8", "Helper"),  # stdcall
            ("@Fast@12", "Fast"),  # fastcall
            ("void __cdecl `anonymous namespace'::CopyFields(unsigned char *)", "CopyFields"),
            ("unsigned int __cdecl ControllerRootPort(struct DKelControllerConfig const &)", "ControllerRootPort"),
        ]
        for symbol, name in cases:
            self.assertEqual(plain_name(symbol), name, symbol)


if __name__ == "__main__":
    unittest.main()
