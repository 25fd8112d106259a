#include "harness_check.h"

#include <algorithm>
#include <array>

#include "rom_error.h"

namespace rom_builder {
namespace {

// Real-mode jumps at the reset vector: near with a 16-bit displacement,
// short with an 8-bit one, and far to a segment and offset.
constexpr std::uint8_t kJumpNear = 0xE9;
constexpr std::uint8_t kJumpShort = 0xEB;
constexpr std::uint8_t kJumpFar = 0xEA;
// The vector executes at offset 0xFFF0 of the segment based at 0xFFFF0000.
constexpr std::uint32_t kResetOffset = 0xFFF0;
constexpr std::uint64_t kResetSegmentBase = 0xFFFF0000;
// Below 1 MiB the chipset aliases the ROM's last 64 KiB at 0xF0000.
constexpr std::uint32_t kLegacyAliasBase = 0xF0000;
constexpr std::uint32_t kLegacyAliasEnd = 0x100000;

constexpr std::array<std::uint8_t, 4> kElfMagic = {0x7F, 'E', 'L', 'F'};
constexpr std::array<std::uint8_t, 2> kDosMagic = {'M', 'Z'};

template <std::size_t N>
bool StartsWith(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& magic) {
  return bytes.size() >= N && std::equal(magic.begin(), magic.end(), bytes.begin());
}

}  // namespace

void CheckHarness(std::span<const std::uint8_t> bytes, const std::string& source) {
  // Sections in a volume file are 4-byte aligned, and the harness is one.
  if (bytes.empty() || bytes.size() % 4 != 0) {
    throw RomBuildError(source + ": the harness binary is " + std::to_string(bytes.size()) +
                        " bytes; expected a non-empty multiple of 4");
  }
  const std::string what = source + ": not a boot harness: ";
  if (StartsWith(bytes, kElfMagic)) {
    throw RomBuildError(what + "it is an ELF file; the harness is the flat binary made from it (objcopy -O binary)");
  }
  if (StartsWith(bytes, kDosMagic)) {
    throw RomBuildError(what + "it is a PE image; the harness is a flat binary, and modules go in with --peim");
  }
  if (bytes.size() < kResetVectorBytes) {
    throw RomBuildError(what + "it is " + std::to_string(bytes.size()) + " bytes, fewer than the " +
                        std::to_string(kResetVectorBytes) + " of the reset vector it must end with");
  }
  const std::size_t vector = bytes.size() - kResetVectorBytes;
  const std::uint8_t opcode = bytes[vector];
  // Where the jump lands, as a linear address while CS still has its
  // reset base (near and short jumps stay in that segment).
  std::uint64_t target = 0;
  if (opcode == kJumpNear) {
    const auto displacement = static_cast<std::uint16_t>(bytes[vector + 1] | bytes[vector + 2] << 8);
    target = kResetSegmentBase + ((kResetOffset + 3 + displacement) & 0xFFFF);
  } else if (opcode == kJumpShort) {
    const auto displacement = static_cast<std::int8_t>(bytes[vector + 1]);
    target = kResetSegmentBase + ((kResetOffset + 2 + displacement) & 0xFFFF);
  } else if (opcode == kJumpFar) {
    const std::uint32_t offset = bytes[vector + 1] | bytes[vector + 2] << 8;
    const std::uint32_t segment = bytes[vector + 3] | bytes[vector + 4] << 8;
    const std::uint32_t linear = segment * 16 + offset;
    if (linear < kLegacyAliasBase || linear >= kLegacyAliasEnd) {
      throw RomBuildError(what + "the far jump at its reset vector leaves the ROM's alias below 1 MiB");
    }
    target = kResetSegmentBase + (linear - kLegacyAliasBase);
  } else {
    throw RomBuildError(what + "its last 16 bytes, the reset vector, do not start with a jump (found byte " +
                        std::to_string(opcode) + ")");
  }
  const std::uint64_t start = (std::uint64_t{1} << 32) - bytes.size();
  if (target < start) {
    throw RomBuildError(what + "the jump at its reset vector lands below the harness, outside its " +
                        std::to_string(bytes.size()) + " bytes");
  }
}

}  // namespace rom_builder
