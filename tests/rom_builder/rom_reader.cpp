#include "rom_reader.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace rom_test {

std::uint8_t U8(std::span<const std::uint8_t> bytes, std::size_t offset) {
  if (offset >= bytes.size()) {
    throw std::out_of_range("test reader: offset " + std::to_string(offset) + " beyond " +
                            std::to_string(bytes.size()));
  }
  return bytes[offset];
}
std::uint16_t U16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(U8(bytes, offset) | U8(bytes, offset + 1) << 8);
}
std::uint32_t U24(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return U16(bytes, offset) | static_cast<std::uint32_t>(U8(bytes, offset + 2)) << 16;
}
std::uint32_t U32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return U16(bytes, offset) | static_cast<std::uint32_t>(U16(bytes, offset + 2)) << 16;
}
std::uint64_t U64(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return U32(bytes, offset) | static_cast<std::uint64_t>(U32(bytes, offset + 4)) << 32;
}

std::vector<FileView> ReadFiles(std::span<const std::uint8_t> rom) {
  std::vector<FileView> files;
  std::size_t offset = (U16(rom, 48) + 7u) & ~std::size_t{7};
  while (offset + 24 <= rom.size()) {
    // Erased flash after the last file is free space, not a file.
    if (std::all_of(rom.begin() + static_cast<std::ptrdiff_t>(offset),
                    rom.begin() + static_cast<std::ptrdiff_t>(offset + 24), [](std::uint8_t b) { return b == 0xFF; })) {
      break;
    }
    FileView file;
    file.offset = offset;
    file.size = U24(rom, offset + 20);
    if (file.size < 24 || offset + file.size > rom.size()) {
      throw std::runtime_error("test reader: file at " + std::to_string(offset) + " has size " +
                               std::to_string(file.size));
    }
    file.type = U8(rom, offset + 18);
    file.attributes = U8(rom, offset + 19);
    file.state = U8(rom, offset + 23);
    file.name.assign(rom.begin() + static_cast<std::ptrdiff_t>(offset),
                     rom.begin() + static_cast<std::ptrdiff_t>(offset + 16));
    unsigned header = 0;
    for (std::size_t i = 0; i < 24; ++i) {
      if (i != 17 && i != 23) header += rom[offset + i];
    }
    file.header_sum_zero = (header & 0xFF) == 0;
    unsigned data = rom[offset + 17];
    for (std::size_t i = 24; i < file.size; ++i) data += rom[offset + i];
    file.data_sum_zero = (data & 0xFF) == 0;
    // A pad file's data is erased bytes, not sections.
    for (std::size_t at = 24; file.type != 0xF0 && at + 4 <= file.size;) {
      SectionView section{offset + at, U24(rom, offset + at), U8(rom, offset + at + 3)};
      if (section.size < 4 || at + section.size > file.size) {
        throw std::runtime_error("test reader: bad section at " + std::to_string(offset + at));
      }
      file.sections.push_back(section);
      at = (at + section.size + 3) & ~std::size_t{3};
    }
    files.push_back(file);
    offset = (offset + file.size + 7) & ~std::size_t{7};
  }
  return files;
}

std::string GuidText(const std::vector<std::uint8_t>& bytes) {
  char text[37];
  std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", U32(bytes, 0), U16(bytes, 4),
                U16(bytes, 6), bytes.at(8), bytes.at(9), bytes.at(10), bytes.at(11), bytes.at(12), bytes.at(13),
                bytes.at(14), bytes.at(15));
  return text;
}

std::string UiName(std::span<const std::uint8_t> rom, const FileView& file) {
  for (const SectionView& section : file.sections) {
    if (section.type != 0x15) continue;
    std::string name;
    // Skips the 4-byte section header and reads only whole 16-bit units, so a string without a
    // terminator stops at the section's end.
    for (std::size_t at = section.offset + 4; at + 1 < section.offset + section.size; at += 2) {
      const std::uint16_t c = U16(rom, at);
      if (c == 0) break;
      name.push_back(static_cast<char>(c));
    }
    return name;
  }
  return "";
}

}  // namespace rom_test
