"""The footprint tool's reading of TE images and its budget of their size.

The TE files here are written by hand: "VZ", the section count at 4,
StrippedSize at 6, then the section table.
"""

import struct
import tempfile
import unittest
from pathlib import Path

import footprint
from footprint import FootprintError, Report, Sizes, check, te_of
from pe_file import ImageError, PeImage, Section, read_te


def te_bytes(sections=2, stripped=368, body=1000):
    header = b"VZ" + struct.pack("<HBBH", 0x14C, sections, 11, stripped) + bytes(32)
    return header + bytes(40 * sections) + bytes(body)


def pe_image(size=2016, table=368, sections=2):
    section = Section(".text", 0x1E8, 0x100, 0x1E8, 0x100, 0x60000020)
    return PeImage(Path("m.efi"), bytes(size), 0, 4, 4, 0x1E8, table, (section,) * sections)


class ReadTeTest(unittest.TestCase):
    def read(self, data):
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "m.te"
            path.write_bytes(data)
            return read_te(path)

    def test_header_fields(self):
        te = self.read(te_bytes(sections=3, stripped=368, body=100))
        self.assertEqual((te.section_count, te.stripped_size, te.file_size), (3, 368, 40 + 120 + 100))

    def test_what_is_not_a_te_image(self):
        cases = [
            (b"VZ" + bytes(30), r"before the end of the 40-byte TE header"),
            (b"MZ" + bytes(100), r"no 'VZ' TE header"),
            (te_bytes(sections=3, body=0)[:150], r"before the end of its 3 section headers"),
        ]
        for data, message in cases:
            with self.subTest(message=message):
                with self.assertRaisesRegex(ImageError, message):
                    self.read(data)


class TeOfTest(unittest.TestCase):
    """A TE file is used only when it is the TE image of the PE32 image as it is now."""

    def te(self, **kwargs):
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "m.te"
            path.write_bytes(te_bytes(**kwargs))
            return read_te(path)

    def test_made_from_this_image(self):
        # 2016 - 368 + 40 bytes: the PE32 image less its stripped headers, and the TE header.
        te = self.te(sections=2, stripped=368, body=2016 - 368 - 80)
        self.assertIs(te_of(pe_image(), te), te)

    def test_stale_or_foreign(self):
        cases = [
            ("the PE32 image grew since", dict(sections=2, stripped=368, body=2016 - 368 - 80 - 4)),
            ("another StrippedSize", dict(sections=2, stripped=360, body=2016 - 368 - 80)),
            ("another section count", dict(sections=3, stripped=368, body=2016 - 368 - 120)),
        ]
        for what, kwargs in cases:
            with self.subTest(what):
                with self.assertRaisesRegex(FootprintError, r"is not the TE image of m.efi as it is now.*"
                                                            r"rerun scripts/build.sh"):
                    te_of(pe_image(), self.te(**kwargs))


class TeBudgetTest(unittest.TestCase):
    def report(self, te_file):
        sizes = Sizes(file=2016, headers=488, te_file=te_file, te_headers=160, code=1371, rodata=116, writable=0,
                      writable_sections=0, writable_section_bytes=0, reloc=40, alignment=4,
                      largest_datum_alignment=4)
        return Report("RscRouterPei", sizes, {})

    BUDGETS = {"RscRouterPei": {"file_bytes": 2048, "te_bytes": 1699, "writable_bytes": 0, "writable_sections": 0,
                                "stack": {}}}

    def test_within_and_over(self):
        self.assertEqual(check([self.report(1699)], self.BUDGETS), [])
        self.assertEqual(check([self.report(1700)], self.BUDGETS),
                         ["RscRouterPei: TE file bytes 1700 > budget 1699"])

    def test_the_budget_file_holds_a_te_budget_for_every_image(self):
        import tomllib
        with (Path(footprint.__file__).parent / "budgets.toml").open("rb") as f:
            budgets = tomllib.load(f)
        for name, budget in budgets.items():
            with self.subTest(name):
                self.assertIn("te_bytes", budget)
                self.assertLess(budget["te_bytes"], budget["file_bytes"])


if __name__ == "__main__":
    unittest.main()
