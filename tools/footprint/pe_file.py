"""The parts of a PE32 or TE image the footprint report needs: headers, sections, bytes.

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

    @property
    def writable(self) -> bool:
        return bool(self.characteristics & self.WRITABLE)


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

    @property
    def file_size(self) -> int:
        return len(self.data)

    def section(self, name: str) -> Section | None:
        return next((s for s in self.sections if s.name == name), None)

    def read_u32(self, rva: int) -> int:
        """The 32-bit word at an RVA (the image is its own memory layout)."""
        for s in self.sections:
            if s.rva <= rva and rva + 4 <= s.rva + s.raw_size:
                offset = s.raw_pointer + rva - s.rva
                return struct.unpack_from("<I", self.data, offset)[0]
        raise ImageError(f"{self.path}: RVA {rva:#x} lies in no section's file bytes")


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
    sections_count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    need(optional, 64, "optional header")
    if struct.unpack_from("<H", data, optional)[0] != 0x10B:
        raise ImageError(f"{path}: not a PE32 optional header (magic != 0x10B)")
    image_base, section_alignment, file_alignment = struct.unpack_from("<III", data, optional + 28)
    size_of_headers = struct.unpack_from("<I", data, optional + 60)[0]
    table = optional + optional_size
    need(table, 40 * sections_count, "section table")
    sections = []
    for i in range(sections_count):
        raw_name, vsize, rva, rsize, rptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
        characteristics = struct.unpack_from("<I", data, table + 40 * i + 36)[0]
        sections.append(Section(raw_name.rstrip(b"\0").decode("ascii", "replace"), rva, vsize, rptr, rsize,
                                characteristics))
    return PeImage(path, data, image_base, section_alignment, file_alignment, size_of_headers, table,
                   tuple(sections))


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
