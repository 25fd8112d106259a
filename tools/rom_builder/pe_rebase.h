// Rebasing a PE32 image to the address at which it executes in place: its
// base relocations are applied for the new base and ImageBase is set to it,
// so the bytes placed in flash are the image as it runs there.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pe_image.h"

namespace rom_builder {

struct RebasedImage {
  std::vector<std::uint8_t> bytes;  // the whole file, rebased
  std::uint32_t section_alignment = 0;
  std::uint32_t entry_point = 0;  // RVA
  std::uint32_t relocations_applied = 0;
};

// What the layout needs to know of an image before it is placed.
struct Pe32Facts {
  std::uint32_t section_alignment = 0;
  std::uint32_t size = 0;  // bytes in the file, which is the memory image
  // File offset of the section table: the header bytes a TE image strips.
  std::uint32_t section_table_offset = 0;
};

// Checks that `file` is an IA-32 PE32 image that can execute in place
// (file layout equal to memory layout, base relocations, no imports).
// Throws RomBuildError naming `what` and the broken rule.
Pe32Facts InspectPe32(std::span<const std::uint8_t> file, const std::string& what);
// The same checks, giving the parsed image.
pe_check::PeImage ParseForPlacement(std::span<const std::uint8_t> file, const std::string& what);

// The image, checked as above, rebased to `new_base`.
RebasedImage RebasePe32(std::span<const std::uint8_t> file, std::uint32_t new_base, const std::string& what);

}  // namespace rom_builder
