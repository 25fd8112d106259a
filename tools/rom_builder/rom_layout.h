// The ROM: one firmware volume that fills it, holding each PEI module as a
// PEIM file whose image (a TE image, or the PE32 image as it was linked)
// is rebased to the address it executes at, and the boot harness as
// the volume top file, whose last byte is the ROM's last byte (the reset
// vector lies in its last 16 bytes). The ROM is mapped so that it ends at
// 4 GiB.
//
// Without a harness the same volume is built alone, for a platform's own
// flash layout: it then sits at a flash address the caller names, the
// modules are rebased to execute in place there, and the room after them
// is left erased.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ffs_layout.h"

namespace rom_builder {

inline constexpr std::uint64_t kRomGranule = 64 * 1024;
inline constexpr std::uint64_t kMaxRomSize = 16 * 1024 * 1024;
inline constexpr std::uint64_t kRomEnd = 0x100000000ull;

struct PeimInput {
  std::string name;                 // printable ASCII, unique: the user-interface section
  std::string source;               // where the image came from, for messages
  std::vector<std::uint8_t> image;  // PE32, as linked
  // The FFS file name; unset: the published name of one of our modules.
  std::optional<Guid> file_name;
};

// How a module's image is stored in its PEIM file.
enum class StoredFormat {
  kTe,    // a TE section (type 0x12): the form execute-in-place modules take
  kPe32,  // a PE32 section (type 0x10): the linked image, rebased
};

struct RomInput {
  std::uint64_t size = 0;
  StoredFormat format = StoredFormat::kTe;
  std::vector<PeimInput> peims;  // in volume order
  std::string harness_name = "BootHarness";
  std::string harness_source;
  std::vector<std::uint8_t> harness;  // flat binary linked to end at 4 GiB
  // Set: no harness; the volume alone, at this flash address (a multiple
  // of 64 KiB, the volume's declared alignment, ending at or below 4 GiB).
  std::optional<std::uint64_t> volume_address;
};

// One region of the ROM, for the layout listing.
struct Placement {
  std::string kind;  // "volume header", "pad file", "PEIM", "volume top file"
  std::string name;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  Guid guid{};
  // PEIM: where the image's first byte lies (the TE or PE32 header), the
  // address of its RVA 0 (ImageBase after rebasing; for a TE image
  // StrippedSize - 40 below the header), its size, its entry point and the
  // base relocations applied.
  std::uint32_t image_address = 0;
  std::uint32_t image_base = 0;
  std::uint32_t image_size = 0;
  std::uint32_t entry_address = 0;
  std::uint32_t relocations = 0;
};

// A module's image as stored in the ROM, for writing beside the ROM.
struct StoredImage {
  std::string name;
  StoredFormat format = StoredFormat::kTe;
  std::vector<std::uint8_t> bytes;
};

struct Rom {
  std::uint64_t base_address = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<Placement> layout;
  std::vector<StoredImage> images;  // in volume order
};

// Throws RomBuildError when an input is not usable or does not fit.
Rom BuildRom(const RomInput& input);

}  // namespace rom_builder
