// Inputs for the ROM builder's tests: a PE32 image that passes the
// checker's rules with one 32-bit relocation in it, and a harness binary.
#pragma once

#include <cstdint>
#include <vector>

#include "pe_image_builder.h"

namespace rom_test {

// The relocation site (RVA 0x210, in .text) holds the address of RVA 0x204
// for ImageBase 0; the .reloc block names it with a type-3 entry and pads
// with a type-0 one.
inline constexpr std::uint32_t kRelocSite = 0x210;
inline constexpr std::uint32_t kRelocTarget = 0x204;
inline constexpr std::size_t kRelocBlock = 0x240;

inline std::vector<std::uint8_t> RelocatableImage(const pe_test::TestImage& spec = {}) {
  std::vector<std::uint8_t> bytes = pe_test::BuildImage(spec);
  pe_test::Put32(bytes, kRelocBlock, 0x200);        // page RVA
  pe_test::Put32(bytes, kRelocBlock + 4, 12);       // block size
  pe_test::Put16(bytes, kRelocBlock + 8, 0x3010);   // type 3 at page + 0x10
  pe_test::Put16(bytes, kRelocBlock + 10, 0x0000);  // padding
  pe_test::Put32(bytes, kRelocSite, kRelocTarget);
  return bytes;
}

// A harness binary of `size` bytes whose last 16 are recognisable.
inline std::vector<std::uint8_t> TestHarness(std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0x90);
  for (std::size_t i = 0; i < 16 && i < size; ++i) bytes[size - 16 + i] = static_cast<std::uint8_t>(0xE0 + i);
  return bytes;
}

}  // namespace rom_test
