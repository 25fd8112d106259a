"""The twin check on the built images and their debug twins, and on copies of the twins with one fault each.

The images come from the target build (PEI_IMAGE_DIR, set by ctest); without
them every case is skipped, or fails when PEI_IMAGES_REQUIRED=1 (as in CI).
Each faulty twin is a copy of a real one with a few bytes patched where the
PE32 format puts the field: the section bytes, the base relocation table,
the entry point, the debug directory and the section table.
"""

import contextlib
import io
import os
import shutil
import struct
import tempfile
import unittest
from pathlib import Path

import twin_check
from pe_file import BASE_RELOCATION_DIRECTORY, DEBUG_DIRECTORY, PeImage, read_image

IMAGE_DIR = Path(os.environ.get("PEI_IMAGE_DIR", "build/target/images"))
MODULES = ("DKelInitPei", "RscRouterPei")


def require_images(case: unittest.TestCase) -> None:
    missing = [p for m in MODULES for p in (IMAGE_DIR / f"{m}.efi", IMAGE_DIR / f"{m}.debug.efi") if not p.is_file()]
    if not missing:
        return
    reason = f"the images are not built: {missing[0]} is missing (scripts/build.sh builds them)"
    if os.environ.get("PEI_IMAGES_REQUIRED") == "1":
        case.fail(reason + " (PEI_IMAGES_REQUIRED=1)")
    case.skipTest(reason)


def run(*args: str) -> tuple[int, str, str]:
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            status = twin_check.main(list(args))
        except SystemExit as e:  # argparse: --help, --version, usage errors
            status = e.code
    return status, out.getvalue(), err.getvalue()


def hx(value: int) -> str:
    return f"0x{value:X}"


class Copy:
    """NAME.efi and NAME.debug.efi copied into a folder; the twin's bytes can be patched."""

    def __init__(self, folder: Path, module: str):
        self.image_path = folder / f"{module}.efi"
        self.twin_path = folder / f"{module}.debug.efi"
        shutil.copyfile(IMAGE_DIR / self.image_path.name, self.image_path)
        shutil.copyfile(IMAGE_DIR / self.twin_path.name, self.twin_path)
        self.image: PeImage = read_image(self.image_path)
        self.twin: PeImage = read_image(self.twin_path)
        self.bytes = bytearray(self.twin.data)

    # Where the PE32 format keeps what the cases patch.
    def optional_header(self) -> int:
        return struct.unpack_from("<I", self.bytes, 0x3C)[0] + 24

    def directory_field(self, index: int) -> int:
        return self.optional_header() + 96 + 8 * index

    def section_header(self, name: str) -> int:
        index = [s.name for s in self.twin.sections].index(name)
        return self.twin.section_table_offset + 40 * index

    def file_offset(self, name: str, offset: int) -> int:
        """File offset of a section offset of the twin."""
        return self.twin.section(name).raw_pointer + offset

    def u32(self, at: int) -> int:
        return struct.unpack_from("<I", self.bytes, at)[0]

    def put_u32(self, at: int, value: int) -> None:
        struct.pack_into("<I", self.bytes, at, value & 0xFFFFFFFF)

    def flip(self, at: int) -> None:
        self.bytes[at] ^= 0x01

    def sites(self, pe: PeImage, name: str) -> list[int]:
        section = pe.section(name)
        return [rva - section.rva for rva in pe.base_relocations() if section.holds(rva)]

    def plain_offset(self, name: str, near: int) -> int:
        """The first offset of the section from `near` on whose byte no relocation site covers."""
        covered = {o + i for o in self.sites(self.image, name) for i in range(4)}
        return next(o for o in range(near, self.image.section(name).virtual_size) if o not in covered)

    def check(self) -> tuple[int, str, str]:
        self.twin_path.write_bytes(self.bytes)
        return run(str(self.image_path))


# -- the faults: each patches a Copy and returns the text the check must print --

def code_byte(c: Copy) -> str:
    offset = c.plain_offset(".text", 0x10)
    c.flip(c.file_offset(".text", offset))
    text = c.image.section(".text")
    return (rf"\.text offset {hx(offset)} \(RVA {hx(text.rva + offset)} in the image, "
            rf"{hx(c.twin.section('.text').rva + offset)} in the twin\): byte 0x[0-9A-F]{{2}} in the image")


def last_code_byte(c: Copy) -> str:
    # The byte just before what the twin appends.
    offset = c.image.section(".text").virtual_size - 1
    c.flip(c.file_offset(".text", offset))
    return rf"\.text offset {hx(offset)} \("


def data_byte(c: Copy) -> str:
    c.flip(c.file_offset(".data", 0))
    return rf"\.data offset 0x0 \(RVA {hx(c.image.section('.data').rva)} in the image"


def site_moved_by_the_wrong_shift(c: Copy) -> str:
    # A pointer from the code into .data, moved by .text's shift instead of .data's.
    data = c.image.section(".data")
    text_shift = c.twin.section(".text").rva - c.image.section(".text").rva
    offset = next(o for o in c.sites(c.image, ".text") if data.holds(c.image.read_u32(c.image.section(".text").rva + o)))
    value = c.image.read_u32(c.image.section(".text").rva + offset)
    c.put_u32(c.file_offset(".text", offset), value + text_shift)
    return (rf"\.text offset {hx(offset)} .*: the relocated address {hx(value)} of the image should be "
            rf"{hx(value - data.rva + c.twin.section('.data').rva)} in the twin .* the twin holds "
            rf"{hx(value + text_shift)}")


def site_off_by_one(c: Copy) -> str:
    offset = c.sites(c.image, ".text")[0]
    at = c.file_offset(".text", offset)
    c.put_u32(at, c.u32(at) + 1)
    return rf"\.text offset {hx(offset)} .*: the relocated address"


def site_dropped(c: Copy) -> str:
    # The first entry of the first block becomes padding (type 0).
    rva, _ = c.twin.directory(BASE_RELOCATION_DIRECTORY)
    at = c.file_offset(".reloc", rva - c.twin.section(".reloc").rva) + 8
    entry = struct.unpack_from("<H", c.bytes, at)[0]
    struct.pack_into("<H", c.bytes, at, entry & 0x0FFF)
    return (rf"\.text offset {hx(c.sites(c.image, '.text')[0])}: a relocation site of the image that the twin "
            rf"has not")


def entry_moved(c: Copy) -> str:
    at = c.optional_header() + 16
    c.put_u32(at, c.u32(at) + 2)
    return r"the image's entry point; the twin's is at RVA"


def no_debug_directory(c: Copy) -> str:
    c.put_u32(c.directory_field(DEBUG_DIRECTORY), 0)
    c.put_u32(c.directory_field(DEBUG_DIRECTORY) + 4, 0)
    return r"the twin's header points at no debug directory"


def directory_not_whole_entries(c: Copy) -> str:
    at = c.directory_field(DEBUG_DIRECTORY) + 4
    c.put_u32(at, c.u32(at) - 1)
    return r"debug directory of 27 bytes is not a whole number of 28-byte entries"


def directory_over_the_code(c: Copy) -> str:
    c.put_u32(c.directory_field(DEBUG_DIRECTORY), c.twin.section(".text").rva + 0x40)
    return r"\.text offset 0x40: the twin's debug directory lies within the image's bytes of \.text"


def directory_data_in_the_code(c: Copy) -> str:
    rva, _ = c.twin.directory(DEBUG_DIRECTORY)
    entry = c.file_offset(".text", rva - c.twin.section(".text").rva)
    c.put_u32(entry + 20, c.twin.section(".text").rva + 0x40)  # AddressOfRawData
    return r"the data of debug directory entry 0 \(type 2\) at RVA .* lies outside what the twin appends"


def more_after_the_directory(c: Copy) -> str:
    # .text grows by 8 bytes past the directory's record: they belong to nothing.
    at = c.section_header(".text") + 8
    c.put_u32(at, c.u32(at) + 8)
    return r"\.text offset .*: the twin holds 8 byte\(s\) before the end of \.text that are neither"


def debug_section_made_code(c: Copy) -> str:
    at = c.section_header(".debug_line") + 36
    c.put_u32(at, c.u32(at) | 0x20000020)
    return r"\.debug_line: a section the image has not \(the twin may add only \.debug_\* sections, and no code\)"


def data_section_made_read_only(c: Copy) -> str:
    at = c.section_header(".data") + 36
    c.put_u32(at, c.u32(at) & ~0x80000000)
    return r"\.data: flags 0x40000040 in the twin, 0xC0000040 in the image"


FAULTS = [
    ("DKelInitPei", code_byte),
    ("RscRouterPei", code_byte),
    ("DKelInitPei", last_code_byte),
    ("DKelInitPei", data_byte),
    ("DKelInitPei", site_moved_by_the_wrong_shift),
    ("RscRouterPei", site_off_by_one),
    ("DKelInitPei", site_dropped),
    ("DKelInitPei", entry_moved),
    ("DKelInitPei", no_debug_directory),
    ("DKelInitPei", directory_not_whole_entries),
    ("DKelInitPei", directory_over_the_code),
    ("DKelInitPei", directory_data_in_the_code),
    ("RscRouterPei", more_after_the_directory),
    ("DKelInitPei", debug_section_made_code),
    ("DKelInitPei", data_section_made_read_only),
]


class TwinCheckTest(unittest.TestCase):
    def setUp(self):
        require_images(self)
        self.folder = Path(tempfile.mkdtemp(prefix="twin_check_"))
        self.addCleanup(shutil.rmtree, self.folder)

    def test_the_built_twins_hold_the_images_code_and_data(self):
        status, out, err = run(*(str(IMAGE_DIR / f"{m}.efi") for m in MODULES))
        self.assertEqual((status, err), (0, ""))
        for module in MODULES:
            # What /debug:dwarf does to the layout: six more section headers
            # (240 bytes) before .text, a directory and its record appended.
            self.assertRegex(out, rf"{module}\.debug\.efi: holds the code and data of .*{module}\.efi: \.text \d+ bytes "
                                  rf"\(RVA 0x1E8, 0x2D8 in the twin\).*; appended to \.text: a debug directory of "
                                  rf"1 entry and its data \(53 bytes\)\n")

    def test_a_twin_with_one_fault_differs_and_says_where(self):
        for module, fault in FAULTS:
            with self.subTest(module=module, fault=fault.__name__):
                folder = self.folder / f"{module}-{fault.__name__}"
                folder.mkdir()
                copy = Copy(folder, module)
                expected = fault(copy)
                status, out, err = copy.check()
                self.assertEqual((status, out), (1, ""), err)
                self.assertIn(f"{copy.twin_path} does not hold the code and data of {copy.image_path}:", err)
                self.assertRegex(err, expected)

    def test_inputs_it_cannot_judge(self):
        copy = Copy(self.folder, "RscRouterPei")
        cases = [
            ("a cut twin", lambda: copy.twin_path.write_bytes(copy.bytes[:600]),
             r"file ends \(600 bytes\) before the section table"),
            ("no twin", lambda: copy.twin_path.unlink(), rf"cannot read {copy.twin_path}"),
            ("an image that is no PE32 file", lambda: copy.image_path.write_bytes(b"not an image" * 10),
             r"no 'MZ' DOS header"),
        ]
        for what, breakIt, message in cases:
            with self.subTest(what):
                shutil.copyfile(IMAGE_DIR / copy.image_path.name, copy.image_path)
                shutil.copyfile(IMAGE_DIR / copy.twin_path.name, copy.twin_path)
                breakIt()
                status, out, err = run(str(copy.image_path))
                self.assertEqual((status, out), (2, ""))
                self.assertRegex(err, message)

    def test_the_worst_status_of_several_images(self):
        copy = Copy(self.folder, "DKelInitPei")
        code_byte(copy)
        copy.twin_path.write_bytes(copy.bytes)
        status, out, err = run(str(IMAGE_DIR / "RscRouterPei.efi"), str(copy.image_path))
        self.assertEqual(status, 1)
        self.assertIn("RscRouterPei.debug.efi: holds the code and data of", out)
        self.assertIn("DKelInitPei.debug.efi does not hold", err)


class CommandLineTest(unittest.TestCase):
    def test_a_twin_named_otherwise(self):
        require_images(self)
        status, out, _ = run("--twin", str(IMAGE_DIR / "RscRouterPei.debug.efi"), str(IMAGE_DIR / "RscRouterPei.efi"))
        self.assertEqual(status, 0)
        # The wrong module's twin: other code.
        status, _, err = run("--twin", str(IMAGE_DIR / "DKelInitPei.debug.efi"), str(IMAGE_DIR / "RscRouterPei.efi"))
        self.assertEqual(status, 1)

    def test_help_version_and_usage(self):
        cases = [
            (["--help"], 0, r"usage: twin_check\.py .*Exit status: 0 the same code and data, 1 a twin differs, 2"),
            (["--version"], 0, r"^twin_check\.py \d+\.\d+\n$"),
            ([], 2, r"the following arguments are required: IMAGE"),
            (["--twin", "t.efi", "a.efi", "b.efi"], 2, r"--twin names the twin of one IMAGE"),
        ]
        for args, expected_status, message in cases:
            with self.subTest(args=args):
                status, out, err = run(*args)
                self.assertEqual(status, expected_status)
                self.assertRegex(out + err, message.replace(" .*", "(.|\n)*"))


if __name__ == "__main__":
    unittest.main()
