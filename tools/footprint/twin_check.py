#!/usr/bin/env python3
"""Checks that the debug twin of a PEI module image holds the image's code and data.

    tools/footprint/twin_check.py IMAGE...
    tools/footprint/twin_check.py --twin TWIN IMAGE

The twin of NAME.efi is NAME.debug.efi beside it (or TWIN): the same objects
linked once more with /debug:dwarf (images/CMakeLists.txt). Its layout is
not the image's: the .debug_* section headers move every section further
from the image start, and lld-link appends a debug directory to .text. So
the two are compared as an image loader would see them, section by section:

- every section of the image but .reloc is in the twin under its name, with
  the same flags, and its bytes are the twin's section's first bytes; the
  twin adds nothing but .debug_* sections, which hold no code;
- the base relocations name the same sites (section and offset) in both,
  and at each site the twin's 32-bit value is the image's moved by the RVA
  shift of the section it points into: the same address once placed;
- the entry point lies at the same offset of the same section;
- what the twin's .text holds beyond the image's bytes is the debug
  directory its header points at and the records that directory points at
  (with at most 3 bytes of alignment fill, 0xCC or 0, before each), nothing
  else.

Exit status: 0 every twin holds its image's code and data; 1 one differs
(each difference is printed with its section and offset); 2 an input is
missing or is not a PE32 image this tool reads.
"""

from __future__ import annotations

import argparse
import struct
import sys
from dataclasses import dataclass
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))

from pe_file import BASE_RELOCATION_DIRECTORY, DEBUG_DIRECTORY, ImageError, PeImage, Section, read_image  # noqa: E402

VERSION = "1.0"
# One IMAGE_DEBUG_DIRECTORY entry: Characteristics, TimeDateStamp,
# Major/MinorVersion, Type, SizeOfData, AddressOfRawData, PointerToRawData.
DEBUG_ENTRY = struct.Struct("<IIHHIIII")
# What the linker fills alignment gaps of a code section with (int3), or zero.
FILL_BYTES = (0xCC, 0x00)
# Largest alignment gap before an appended piece: the sections' alignment of 4.
MAX_FILL = 3


class Unusable(Exception):
    """An input the check cannot judge (exit status 2)."""


@dataclass(frozen=True)
class Appended:
    """What a twin's section holds beyond the image's bytes."""
    section: str
    size: int
    directory_entries: int


@dataclass(frozen=True)
class Outcome:
    differences: tuple[str, ...]
    summary: str


def hx(value: int, digits: int = 0) -> str:
    """Hexadecimal as pe_check prints it: 0x1E8."""
    return f"0x{value:0{digits}X}"


def twin_path(image: Path) -> Path:
    """NAME.efi -> NAME.debug.efi beside it."""
    return image.with_name(image.stem + ".debug" + image.suffix)


def _located(name: str, offset: int, image_rva: int, twin_rva: int) -> str:
    return f"{name} offset {hx(offset)} (RVA {hx(image_rva)} in the image, {hx(twin_rva)} in the twin)"


class TwinComparison:
    """One image and its twin, compared; `differences` lists what differs, first of each kind."""

    def __init__(self, image: PeImage, twin: PeImage):
        self.image = image
        self.twin = twin
        self.differences: list[str] = []
        reloc_rva = image.directory(BASE_RELOCATION_DIRECTORY)[0]
        # The sections that hold the code and data: all but the relocations'
        # own, whose bytes necessarily differ (the sites' RVAs do).
        self.compared = [s for s in image.sections if not (s.holds(reloc_rva) or s.name == ".reloc")]
        if not self.compared:
            raise Unusable(f"{image.path}: no section of code or data to compare")
        self.pairs: dict[str, tuple[Section, Section]] = {}
        self.appended: Appended | None = None

    def differ(self, text: str) -> None:
        self.differences.append(text)

    def run(self) -> Outcome:
        self.pair_sections()
        sites = self.compare_relocation_sites()
        appended_in = self.appended_section()
        if appended_in:
            self.check_appended(appended_in)
        for name, (mine, theirs) in self.pairs.items():
            self.compare_section(mine, theirs, sites.get(name, []), appended_in == name)
        self.compare_entry_point()
        return Outcome(tuple(self.differences), self.summary(sum(len(v) for v in sites.values())))

    # -- sections ---------------------------------------------------------

    def pair_sections(self) -> None:
        image_names = {s.name for s in self.image.sections}
        for mine in self.compared:
            theirs = self.twin.section(mine.name)
            if theirs is None:
                self.differ(f"{mine.name}: the twin has no such section")
                continue
            if theirs.characteristics != mine.characteristics:
                self.differ(f"{mine.name}: flags {hx(theirs.characteristics, 8)} in the twin, "
                            f"{hx(mine.characteristics, 8)} in the image")
            self.pairs[mine.name] = (mine, theirs)
        for theirs in self.twin.sections:
            if theirs.name in image_names:
                continue
            if not theirs.name.startswith(".debug_") or theirs.executable:
                self.differ(f"{theirs.name}: a section the image has not (the twin may add only .debug_* "
                            f"sections, and no code)")

    def shift(self, name: str) -> int:
        mine, theirs = self.pairs[name]
        return theirs.rva - mine.rva

    # -- base relocations -------------------------------------------------

    def sites_of(self, pe: PeImage, who: str) -> dict[str, list[int]]:
        """Offsets of the relocation sites in each compared section."""
        try:
            rvas = pe.base_relocations()
        except ImageError as e:
            raise Unusable(str(e)) from e
        names = {s.name for s in self.compared}
        found: dict[str, list[int]] = {}
        for rva in rvas:
            section = pe.section_at(rva)
            if section is None or section.name not in names:
                where = section.name if section else "no section"
                raise Unusable(f"{pe.path}: a base relocation names RVA {hx(rva)} ({where}), outside the code and "
                               f"data of the {who}")
            found.setdefault(section.name, []).append(rva - section.rva)
        return {name: sorted(offsets) for name, offsets in found.items()}

    def compare_relocation_sites(self) -> dict[str, list[int]]:
        """The sites of each section, checked to be the same in both; returns those both name."""
        mine = self.sites_of(self.image, "image")
        theirs = self.sites_of(self.twin, "twin")
        for name in sorted(set(mine) | set(theirs)):
            a, b = mine.get(name, []), theirs.get(name, [])
            if a == b:
                continue
            first = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
            if first < len(a) and (first >= len(b) or a[first] < b[first]):
                self.differ(f"{name} offset {hx(a[first])}: a relocation site of the image that the twin has not "
                            f"({len(a)} sites in the image's {name}, {len(b)} in the twin's)")
            else:
                self.differ(f"{name} offset {hx(b[first])}: a relocation site of the twin that the image has not "
                            f"({len(a)} sites in the image's {name}, {len(b)} in the twin's)")
        # Where the sites differ, those both name are still compared as sites.
        return {name: sorted(set(mine.get(name, [])) & set(theirs.get(name, []))) for name in mine}

    def relocated(self, value: int, name: str, offset: int) -> int:
        """The twin's value at a site of the image's section `name` that holds `value`."""
        target = value - self.image.image_base
        section = self.image.section_at(target) or next(
            (s for s in self.compared if s.rva + s.virtual_size == target), None)
        if section is None:
            raise Unusable(f"{self.image.path}: the address {hx(value)} at {name} offset {hx(offset)} (a relocation "
                           f"site) points into no section of the image")
        if section.name not in self.pairs:
            raise Unusable(f"{self.image.path}: the address {hx(value)} at {name} offset {hx(offset)} points into "
                           f"{section.name}, which the twin does not hold")
        return (target + self.shift(section.name) + self.twin.image_base) & 0xFFFFFFFF

    # -- the bytes of each section ----------------------------------------

    def compare_section(self, mine: Section, theirs: Section, sites: list[int], holds_appended: bool) -> None:
        expected = bytearray(self.image.section_bytes(mine))
        size = len(expected)
        if theirs.virtual_size < size or (theirs.virtual_size != size and not holds_appended):
            self.differ(f"{mine.name}: {theirs.virtual_size} bytes in the twin, {size} in the image"
                        + ("" if holds_appended else " (only the section with the debug directory may grow)"))
            if theirs.virtual_size < size:
                return
        actual = self.twin.section_bytes(theirs)[:size]
        moved: dict[int, tuple[int, int]] = {}
        for offset in sites:
            if offset + 4 > size:
                raise Unusable(f"{self.image.path}: the relocation site at {mine.name} offset {hx(offset)} runs past "
                               f"the section's {size} bytes")
            value = struct.unpack_from("<I", expected, offset)[0]
            twin_value = self.relocated(value, mine.name, offset)
            struct.pack_into("<I", expected, offset, twin_value)
            moved[offset] = (value, twin_value)
        first = next((i for i in range(size) if expected[i] != actual[i]), None)
        if first is None:
            return
        site = next((o for o in moved if o <= first < o + 4), None)
        if site is None:
            self.differ(f"{_located(mine.name, first, mine.rva + first, theirs.rva + first)}: byte "
                        f"{hx(self.image.section_bytes(mine)[first], 2)} in the image, {hx(actual[first], 2)} in the twin")
            return
        value, twin_value = moved[site]
        held = struct.unpack_from("<I", actual, site)[0]
        self.differ(f"{_located(mine.name, site, mine.rva + site, theirs.rva + site)}: the relocated address "
                    f"{hx(value)} of the image should be {hx(twin_value)} in the twin (moved by "
                    f"{hx(twin_value - value)}, the shift of the section it points into), the twin holds {hx(held)}")

    # -- what the twin appends ----------------------------------------------

    def appended_section(self) -> str | None:
        """The section of the image's code and data that the twin's debug directory lies in."""
        rva, size = self.twin.directory(DEBUG_DIRECTORY)
        if size == 0:
            self.differ("the twin's header points at no debug directory (is it linked with /debug:dwarf?)")
            return None
        section = self.twin.section_at(rva)
        if section is None or section.name not in self.pairs:
            self.differ(f"the twin's debug directory at RVA {hx(rva)} lies in "
                        f"{section.name if section else 'no section'}, not in a section of the image's code and data")
            return None
        return section.name

    def check_appended(self, name: str) -> None:
        """What the twin holds in section `name` beyond the image's bytes: the debug directory and its records."""
        rva, size = self.twin.directory(DEBUG_DIRECTORY)
        mine, section = self.pairs[name]
        start = mine.virtual_size  # the twin's bytes from here on are appended
        offset = rva - section.rva
        if offset < start:
            self.differ(f"{name} offset {hx(offset)}: the twin's debug directory lies within the image's bytes of "
                        f"{name} (which end at offset {hx(start)})")
            return
        if size % DEBUG_ENTRY.size or offset + size > section.virtual_size:
            self.differ(f"{name} offset {hx(offset)}: the twin's debug directory of {size} bytes is not a whole "
                        f"number of {DEBUG_ENTRY.size}-byte entries within {name}")
            return
        pieces = [(offset, size, "the debug directory")]
        for i in range(size // DEBUG_ENTRY.size):
            entry = DEBUG_ENTRY.unpack(self.twin.read(rva + i * DEBUG_ENTRY.size, DEBUG_ENTRY.size))
            data_size, data_rva, data_pointer = entry[5:8]
            if data_size == 0:
                continue
            data_offset = data_rva - section.rva
            what = f"the data of debug directory entry {i} (type {entry[4]})"
            if not (start <= data_offset and data_offset + data_size <= section.virtual_size):
                self.differ(f"{name}: {what} at RVA {hx(data_rva)} ({data_size} bytes) lies outside what the twin "
                            f"appends to {name} (offsets {hx(start)} to {hx(section.virtual_size)})")
                return
            if data_pointer != section.raw_pointer + data_offset:
                self.differ(f"{name} offset {hx(data_offset)}: {what} is at file offset {hx(data_pointer)} by its entry, "
                            f"but RVA {hx(data_rva)} lies at file offset {hx(section.raw_pointer + data_offset)}")
                return
            pieces.append((data_offset, data_size, what))
        data = self.twin.section_bytes(section)
        cursor = start
        for piece_offset, piece_size, what in sorted(pieces) + [(section.virtual_size, 0, f"the end of {name}")]:
            gap = piece_offset - cursor
            if gap < 0:
                self.differ(f"{name} offset {hx(piece_offset)}: {what} overlaps what comes before it")
                return
            stray = next((cursor + i for i in range(gap) if data[cursor + i] not in FILL_BYTES), None)
            if gap > MAX_FILL or stray is not None:
                at = stray if stray is not None else cursor
                self.differ(f"{name} offset {hx(at)} (RVA {hx(section.rva + at)} in the twin): the twin holds {gap} "
                            f"byte(s) before {what} that are neither the image's nor alignment fill")
                return
            cursor = piece_offset + piece_size
        self.appended = Appended(name, section.virtual_size - start, size // DEBUG_ENTRY.size)

    # -- entry point --------------------------------------------------------

    def compare_entry_point(self) -> None:
        entry = self.image.entry_point
        mine = self.image.section_at(entry)
        if mine is None or mine.name not in self.pairs:
            raise Unusable(f"{self.image.path}: the entry point {hx(entry)} lies in no section of code")
        offset = entry - mine.rva
        theirs = self.pairs[mine.name][1]
        if self.twin.entry_point != theirs.rva + offset:
            self.differ(f"{_located(mine.name, offset, entry, theirs.rva + offset)}: the image's entry point; the "
                        f"twin's is at RVA {hx(self.twin.entry_point)} ({mine.name} offset "
                        f"{hx(self.twin.entry_point - theirs.rva)})")

    def summary(self, site_count: int) -> str:
        parts = [f"{mine.name} {mine.virtual_size} bytes (RVA {hx(mine.rva)}, {hx(theirs.rva)} in the twin)"
                 for mine, theirs in self.pairs.values()]
        entry = self.image.section_at(self.image.entry_point)
        parts.append(f"entry {entry.name}+{hx(self.image.entry_point - entry.rva)}" if entry else "no entry")
        parts.append(f"{site_count} relocation sites")
        text = ", ".join(parts)
        if self.appended:
            a = self.appended
            text += (f"; appended to {a.section}: a debug directory of {a.directory_entries} "
                     f"entr{'y' if a.directory_entries == 1 else 'ies'} and its data ({a.size} bytes)")
        return text


def compare(image: PeImage, twin: PeImage) -> Outcome:
    return TwinComparison(image, twin).run()


def check(image_path: Path, twin: Path) -> int:
    try:
        image, twin_image = read_image(image_path), read_image(twin)
        outcome = compare(image, twin_image)
    except OSError as e:
        print(f"twin_check: cannot read {e.filename}: {e.strerror}", file=sys.stderr)
        return 2
    except (ImageError, Unusable) as e:
        print(f"twin_check: {e}", file=sys.stderr)
        return 2
    if outcome.differences:
        print(f"twin_check: {twin} does not hold the code and data of {image_path}:", file=sys.stderr)
        for text in outcome.differences:
            print(f"  {text}", file=sys.stderr)
        return 1
    print(f"{twin}: holds the code and data of {image_path}: {outcome.summary}")
    return 0


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="twin_check.py", description=__doc__.split("\n\n")[0],
                                     epilog="Exit status: 0 the same code and data, 1 a twin differs, "
                                            "2 an input is missing or unusable.")
    parser.add_argument("images", metavar="IMAGE", type=Path, nargs="+",
                        help="a PE32 image NAME.efi; its twin is NAME.debug.efi beside it")
    parser.add_argument("--twin", type=Path, help="the twin of the one IMAGE, if not NAME.debug.efi beside it")
    parser.add_argument("--version", action="version", version=f"%(prog)s {VERSION}")
    args = parser.parse_args(argv)
    if args.twin and len(args.images) != 1:
        parser.error("--twin names the twin of one IMAGE; give exactly one")
    worst = 0
    for image in args.images:
        worst = max(worst, check(image, args.twin or twin_path(image)))
    return worst


if __name__ == "__main__":
    sys.exit(main())
