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
  for (std::size_t i = 0; i < 16 && i < size; ++i) bytes[size - 16 + i] = static_cast<std::uint8_t>(0xE0 + i);
  return bytes;
}

}  // namespace rom_test
