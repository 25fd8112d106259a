// The ROM: one firmware volume that fills it, holding each PEI module as a
// PEIM file rebased to the address it executes at, and the boot harness as
// the volume top file, whose last byte is the ROM's last byte (the reset
// vector lies in its last 16 bytes). The ROM is mapped so that it ends at
// 4 GiB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ffs_layout.h"

namespace rom_builder {

inline constexpr std::uint64_t kRomGranule = 64 * 1024;
inline constexpr std::uint64_t kMaxRomSize = 16 * 1024 * 1024;
inline constexpr std::uint64_t kRomEnd = 0x100000000ull;

struct PeimInput {
  std::string name;    // printable ASCII, unique: the user-interface section
  std::string source;  // where the image came from, for messages
  std::vector<std::uint8_t> image;
};

struct RomInput {
  std::uint64_t size = 0;
  std::vector<PeimInput> peims;  // in volume order
  std::string harness_name = "BootHarness";
  std::string harness_source;
  std::vector<std::uint8_t> harness;  // flat binary linked to end at 4 GiB
};

// One region of the ROM, for the layout listing.
struct Placement {
  std::string kind;  // "volume header", "pad file", "PEIM", "volume top file"
  std::string name;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  Guid guid{};
  std::uint32_t image_address = 0;  // PEIM: where the PE32 image starts (its ImageBase)
  std::uint32_t entry_address = 0;  // PEIM: its entry point
  std::uint32_t relocations = 0;    // PEIM: base relocations applied
};

struct Rom {
  std::uint64_t base_address = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<Placement> layout;
};

// The file name (GUID) of a module: derived from its name, stable from one
// build to the next.
Guid ModuleFileName(const std::string& name);

// Throws RomBuildError when an input is not usable or does not fit.
Rom BuildRom(const RomInput& input);

}  // namespace rom_builder
