// Building blocks of a firmware volume: sections, files with their
// checksums and state, pad files and the volume header.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ffs_layout.h"

namespace rom_builder {

struct Section {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> data;  // without the section header
};

Section Pe32Section(std::vector<std::uint8_t> image);
Section TeSection(std::vector<std::uint8_t> image);
// A PEI dependency expression that always holds: TRUE END.
Section PeiDepexTrueSection();
// The name as a NUL-terminated UTF-16 string; `name` is printable ASCII.
Section UserInterfaceSection(std::string_view name);
// `size` bytes of section, header included (at least 4), content erased.
Section RawPadSection(std::size_t size);
Section RawSection(std::vector<std::uint8_t> data);

// Size of a section with its header.
std::size_t SectionSize(const Section& section);

// Sections one after another, each at a 4-byte aligned offset from the
// start of `data`; the bytes between two sections are zero.
std::vector<std::uint8_t> SectionsBytes(std::span<const Section> sections);

struct FfsFile {
  Guid name;
  std::uint8_t type = 0;
  // Index into kDataAlignments: alignment of the data after the header.
  std::uint8_t data_alignment_index = 0;
  std::vector<std::uint8_t> data;  // everything after the header
};

// The file with its header: size, attributes (data checksum on, the data
// alignment), both checksums and the state of a complete file under erase
// polarity 1.
std::vector<std::uint8_t> FileBytes(const FfsFile& file);

// A pad file of `total_size` bytes (header included, at least 24), its
// data erased.
std::vector<std::uint8_t> PadFileBytes(std::size_t total_size);

// The volume header with its block map (4 KiB blocks) for a volume of
// `volume_size` bytes aligned to 2^`alignment_power`.
std::vector<std::uint8_t> VolumeHeaderBytes(std::uint64_t volume_size, unsigned alignment_power);

// Checksums as the volume's readers verify them: the 8-bit sum of the
// header with the state and data checksum taken as 0, the 8-bit sum of the
// data with its checksum, the 16-bit sum of the volume header's words.
// Each is 0 when the stored checksum is right.
std::uint8_t FileHeaderSum(std::span<const std::uint8_t> file);
std::uint8_t FileDataSum(std::span<const std::uint8_t> file);
std::uint16_t VolumeHeaderSum(std::span<const std::uint8_t> header);

}  // namespace rom_builder
