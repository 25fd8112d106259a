// What makes a boot harness the ROM can end with: a flat binary (no ELF or
// PE container around it) linked to end at 4 GiB, whose last 16 bytes are
// the reset vector. The processor starts at 0xFFFFFFF0 in real mode with
// CS base 0xFFFF0000, so the first instruction there must be a jump, and
// a near or short jump must land inside the harness; a far jump leaves for
// the legacy alias of the top 64 KiB below 1 MiB.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace rom_builder {

// The reset vector's place: the last 16 bytes of the ROM.
inline constexpr std::size_t kResetVectorBytes = 16;

// Throws RomBuildError naming `source` and what makes the bytes no harness.
void CheckHarness(std::span<const std::uint8_t> bytes, const std::string& source);

}  // namespace rom_builder
