// Inputs for the ROM builder's tests: a PE32 image that passes the
// checker's rules with one 32-bit relocation in it, and a harness binary.
#pragma once

#include <cstdint>
#include <vector>

#include "pe_image_builder.h"

namespace rom_test {

inline constexpr std::uint32_t kRelocSite = pe_test::kRelocSite;
inline constexpr std::uint32_t kRelocTarget = pe_test::kRelocTarget;
inline constexpr std::size_t kRelocBlock = pe_test::kRelocBlock;

inline std::vector<std::uint8_t> RelocatableImage(const pe_test::TestImage& spec = {}) {
  return pe_test::BuildRelocatableImage(spec);
}

// A harness binary of `size` bytes whose last 16 are recognisable.
inline std::vector<std::uint8_t> TestHarness(std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0x90);
  // The reset vector: a near jump back to the harness's first byte, then
  // bytes that tell the vector's place apart.
  const std::size_t vector = size - 16;
  const auto back = static_cast<std::uint16_t>(0x10000 - (vector + 3));
  bytes[vector] = 0xE9;
  bytes[vector + 1] = static_cast<std::uint8_t>(back);
  bytes[vector + 2] = static_cast<std::uint8_t>(back >> 8);
  for (std::size_t i = 3; i < 16; ++i) bytes[vector + i] = static_cast<std::uint8_t>(0xE0 + i);
  return bytes;
}

}  // namespace rom_test
