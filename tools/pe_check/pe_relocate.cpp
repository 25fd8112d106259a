/*
 * Walks the base relocation directory of an image held in memory, block by block, and adds one
 * delta to the 32-bit word that each type 3 entry names. The load and store helpers check no
 * bounds themselves, so ApplyBaseRelocations proves the directory, then the block, then the site
 * to be in range before it touches them. Ranges are compared as 64-bit RVAs, and `at` turns an RVA
 * into an index only after that.
 */
#include "pe_relocate.h"

#include <string>

namespace pe_check {
namespace {

// Base relocation block: page RVA, block size (header included), then
// 16-bit entries: type in bits 15:12, offset within the page in bits 11:0.
constexpr std::uint32_t kRelocBlockHeader = 8;
constexpr unsigned kRelocTypeShift = 12;
constexpr std::uint16_t kRelocOffsetMask = 0x0FFF;
constexpr std::uint16_t kRelocAbsolute = 0;  // padding, nothing to apply
constexpr std::uint16_t kRelocHighLow = 3;   // the 32-bit word at the site

// Puts the word together low byte first, so neither the host's byte order nor the alignment of
// `offset` matters.
std::uint32_t Load32(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

std::uint16_t Load16(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

void Store32(std::span<std::uint8_t> bytes, std::uint64_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[offset + static_cast<std::uint64_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::uint32_t ApplyBaseRelocations(std::span<std::uint8_t> memory, std::uint32_t first_rva, DataDirectory relocs,
                                   std::uint32_t delta) {
  const std::uint64_t image_end = std::uint64_t{first_rva} + memory.size();
  // The sum is 64 bits wide so that it cannot wrap: RVA 0xFFFFFFF0 with size 0x20 ends at
  // 0x100000010, not at 0x10, which would pass the check below.
  const std::uint64_t end = std::uint64_t{relocs.rva} + relocs.size;
  if (relocs.rva < first_rva || end > image_end) {
    throw PeFormatError("the base relocation directory (RVA " + Hex(relocs.rva) + ", " + std::to_string(relocs.size) +
                        " bytes) lies outside the image");
  }
  // Offsets into `memory` of an RVA already known to lie in the image.
  const auto at = [first_rva](std::uint64_t rva) { return rva - first_rva; };
  std::uint32_t applied = 0;
  std::uint64_t block = relocs.rva;
  while (block + kRelocBlockHeader <= end) {
    const std::uint32_t page = Load32(memory, at(block));
    const std::uint32_t block_size = Load32(memory, at(block + 4));
    // The minimum size also keeps the walk moving, since a block of size 0 would be read again for
    // ever. An even size makes the last 16-bit entry end inside its block.
    if (block_size < kRelocBlockHeader || block_size % 2 != 0 || block + block_size > end) {
      throw PeFormatError("base relocation block at RVA " + Hex(block) + " has size " + std::to_string(block_size) +
                          ", which does not fit the directory");
    }
    for (std::uint64_t entry = block + kRelocBlockHeader; entry < block + block_size; entry += 2) {
      const std::uint16_t value = Load16(memory, at(entry));
      const std::uint16_t type = value >> kRelocTypeShift;
      // With page 0x1000, the entry 0x3004 has type 3 and names the site 0x1004.
      const std::uint64_t site = std::uint64_t{page} + (value & kRelocOffsetMask);
      if (type == kRelocAbsolute) {
        continue;
      }
      if (type != kRelocHighLow) {
        throw PeFormatError("base relocation of type " + std::to_string(type) + " at RVA " + Hex(site) +
                            " is not supported (IA-32 images use type 3)");
      }
      if (site < first_rva || site + 4 > image_end) {
        throw PeFormatError("base relocation at RVA " + Hex(site) + " lies outside the image");
      }
      // The addition wraps modulo 2^32, which is how an image moves down: a delta of 0xFFFF0000
      // lowers each address by 0x10000.
      Store32(memory, at(site), Load32(memory, at(site)) + delta);
      ++applied;
    }
    block += block_size;
  }
  return applied;
}

}  // namespace pe_check
