// A reader of the built ROM for the tests, written apart from the builder:
// it takes the bytes at the offsets the volume layout defines and sums
// checksums itself, so a fault in the builder's arithmetic shows here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace rom_test {

std::uint8_t U8(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint16_t U16(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint32_t U24(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint32_t U32(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint64_t U64(std::span<const std::uint8_t> bytes, std::size_t offset);

struct SectionView {
  std::size_t offset = 0;  // in the ROM, of the section header
  std::uint32_t size = 0;  // header included
  std::uint8_t type = 0;
};

struct FileView {
  std::size_t offset = 0;  // in the ROM, of the file header
  std::uint32_t size = 0;
  std::uint8_t type = 0;
  std::uint8_t attributes = 0;
  std::uint8_t state = 0;
  std::vector<std::uint8_t> name;  // 16 bytes
  bool header_sum_zero = false;    // with state and data checksum taken as 0
  bool data_sum_zero = false;
  std::vector<SectionView> sections;
};

// The files from the end of the volume header to the end of the ROM.
std::vector<FileView> ReadFiles(std::span<const std::uint8_t> rom);

// A GUID's 16 bytes in memory order, as registry-form text (upper case).
std::string GuidText(const std::vector<std::uint8_t>& bytes);

// The user-interface section's string, UTF-16 narrowed to ASCII.
std::string UiName(std::span<const std::uint8_t> rom, const FileView& file);

}  // namespace rom_test
