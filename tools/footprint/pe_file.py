"""The parts of a PE32 or TE image the footprint tools need: headers, sections, bytes.

A TE image is the PE32 image with its headers before the section table
(StrippedSize bytes) replaced by a 40-byte TE header ("VZ"); the section
table and everything after it are the PE32 image's.
"""

from __future__ import annotations

import struct
from dataclasses import dataclass
from pathlib import Path


class ImageError(Exception):
    """The file is not a PE32 or TE image this tool can read."""


TE_HEADER_SIZE = 40
SECTION_HEADER_SIZE = 40
# Indexes of the optional header's data directories.
DEBUG_DIRECTORY = 6
BASE_RELOCATION_DIRECTORY = 5
# Base relocation types: padding of a block, and a 32-bit address.
IMAGE_REL_BASED_ABSOLUTE = 0
IMAGE_REL_BASED_HIGHLOW = 3


@dataclass(frozen=True)
class Section:
    name: str
    rva: int
    virtual_size: int
    raw_pointer: int
    raw_size: int
    characteristics: int

    # IMAGE_SCN_MEM_WRITE: the loader maps the section writable.
    WRITABLE = 0x80000000
    # IMAGE_SCN_CNT_CODE and IMAGE_SCN_MEM_EXECUTE.
    CODE = 0x00000020
    EXECUTE = 0x20000000

    @property
    def writable(self) -> bool:
        return bool(self.characteristics & self.WRITABLE)

    @property
    def executable(self) -> bool:
        return bool(self.characteristics & (self.CODE | self.EXECUTE))

    def holds(self, rva: int) -> bool:
        return self.rva <= rva < self.rva + self.virtual_size


@dataclass(frozen=True)
class PeImage:
    path: Path
    data: bytes
    image_base: int
    section_alignment: int
    file_alignment: int
    size_of_headers: int
    section_table_offset: int  # the header bytes a TE image strips
    sections: tuple[Section, ...]
    entry_point: int = 0
    # (RVA, size) of each data directory the optional header holds.
    directories: tuple[tuple[int, int], ...] = ()

    @property
    def file_size(self) -> int:
        return len(self.data)

    def section(self, name: str) -> Section | None:
        return next((s for s in self.sections if s.name == name), None)

    def section_at(self, rva: int) -> Section | None:
        return next((s for s in self.sections if s.holds(rva)), None)

    def directory(self, index: int) -> tuple[int, int]:
        """(RVA, size) of a data directory; (0, 0) when the header has none there."""
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def read(self, rva: int, size: int) -> bytes:
        """The file bytes of `size` bytes at an RVA, all in one section."""
        for s in self.sections:
            if s.rva <= rva and rva + size <= s.rva + s.raw_size:
                offset = s.raw_pointer + rva - s.rva
                if offset + size <= len(self.data):
                    return self.data[offset:offset + size]
        raise ImageError(f"{self.path}: RVA {rva:#x} (+{size}) lies in no section's file bytes")

    def read_u32(self, rva: int) -> int:
        """The 32-bit word at an RVA (the image is its own memory layout)."""
        return struct.unpack("<I", self.read(rva, 4))[0]

    def section_bytes(self, section: Section) -> bytes:
        """A section's bytes in memory: its file bytes, zero-filled up to its virtual size."""
        raw = self.data[section.raw_pointer:section.raw_pointer + min(section.raw_size, section.virtual_size)]
        return raw + bytes(section.virtual_size - len(raw))

    def base_relocations(self) -> tuple[int, ...]:
        """The RVAs of the 32-bit words the loader adjusts, in table order."""
        rva, size = self.directory(BASE_RELOCATION_DIRECTORY)
        if size == 0:
            return ()
        table = self.read(rva, size)
        sites = []
        at = 0
        while at < size:
            if at + 8 > size:
                raise ImageError(f"{self.path}: base relocation block at +{at:#x} of the table is cut short "
                                 f"(the table has {size} bytes)")
            page, block = struct.unpack_from("<II", table, at)
            if block < 8 or block % 2 or at + block > size:
                raise ImageError(f"{self.path}: base relocation block at +{at:#x} of the table gives a size of "
                                 f"{block} bytes (the table has {size - at} left)")
            for (entry,) in struct.iter_unpack("<H", table[at + 8:at + block]):
                kind, offset = entry >> 12, entry & 0xFFF
                if kind == IMAGE_REL_BASED_HIGHLOW:
                    sites.append(page + offset)
                elif kind != IMAGE_REL_BASED_ABSOLUTE:
                    raise ImageError(f"{self.path}: base relocation of type {kind} at RVA {page + offset:#x} "
                                     f"(an IA-32 image has only 32-bit ones)")
            at += block
        return tuple(sites)


def long_section_name(path: Path, data: bytes, symbols_offset: int, symbols_count: int, at: int) -> str:
    """A section name longer than 8 bytes ("/4" in the header): the string at `at` in the COFF string
    table, which follows the symbol table (lld-link writes one for the .debug_* sections)."""
    table = symbols_offset + 18 * symbols_count
    if symbols_offset == 0 or table + 4 > len(data):
        raise ImageError(f"{path}: section name '/{at}' refers to a string table the file does not have")
    end = data.find(b"\0", table + at)
    if at < 4 or end < 0:
        raise ImageError(f"{path}: section name '/{at}' lies outside the string table at {table:#x}")
    return data[table + at:end].decode("ascii", "replace")


def read_image(path: Path) -> PeImage:
    data = path.read_bytes()

    def need(offset: int, size: int, what: str) -> None:
        if offset + size > len(data):
            raise ImageError(f"{path}: file ends ({len(data)} bytes) before the {what} at {offset:#x}")

    need(0, 64, "DOS header")
    if data[:2] != b"MZ":
        raise ImageError(f"{path}: no 'MZ' DOS header")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    need(pe, 24, "PE signature and file header")
    if data[pe:pe + 4] != b"PE\0\0":
        raise ImageError(f"{path}: no PE signature at {pe:#x}")
    sections_count, symbols_offset, symbols_count, optional_size = struct.unpack_from("<H4xIIH", data, pe + 6)
    optional = pe + 24
    need(optional, 64, "optional header")
    if struct.unpack_from("<H", data, optional)[0] != 0x10B:
        raise ImageError(f"{path}: not a PE32 optional header (magic != 0x10B)")
    entry_point = struct.unpack_from("<I", data, optional + 16)[0]
    image_base, section_alignment, file_alignment = struct.unpack_from("<III", data, optional + 28)
    size_of_headers = struct.unpack_from("<I", data, optional + 60)[0]
    # NumberOfRvaAndSizes, held to what the optional header has room for.
    directories_count = 0
    if optional_size >= 96:
        need(optional, 96, "optional header")
        directories_count = min(struct.unpack_from("<I", data, optional + 92)[0], (optional_size - 96) // 8)
    need(optional + 96, 8 * directories_count, "data directories")
    directories = tuple(struct.unpack_from("<II", data, optional + 96 + 8 * i) for i in range(directories_count))
    table = optional + optional_size
    need(table, 40 * sections_count, "section table")
    sections = []
    for i in range(sections_count):
        raw_name, vsize, rva, rsize, rptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
        characteristics = struct.unpack_from("<I", data, table + 40 * i + 36)[0]
        name = raw_name.rstrip(b"\0").decode("ascii", "replace")
        if name.startswith("/") and name[1:].isdigit():
            name = long_section_name(path, data, symbols_offset, symbols_count, int(name[1:]))
        sections.append(Section(name, rva, vsize, rptr, rsize, characteristics))
    return PeImage(path, data, image_base, section_alignment, file_alignment, size_of_headers, table,
                   tuple(sections), entry_point, directories)


@dataclass(frozen=True)
class TeImage:
    path: Path
    data: bytes
    stripped_size: int
    section_count: int

    @property
    def file_size(self) -> int:
        return len(self.data)


def read_te(path: Path) -> TeImage:
    data = path.read_bytes()
    if len(data) < TE_HEADER_SIZE:
        raise ImageError(f"{path}: file ends ({len(data)} bytes) before the end of the 40-byte TE header")
    if data[:2] != b"VZ":
        raise ImageError(f"{path}: no 'VZ' TE header")
    section_count = data[4]
    stripped_size = struct.unpack_from("<H", data, 6)[0]
    if len(data) < TE_HEADER_SIZE + SECTION_HEADER_SIZE * section_count:
        raise ImageError(f"{path}: file ends ({len(data)} bytes) before the end of its {section_count} section headers")
    return TeImage(path, data, stripped_size, section_count)
