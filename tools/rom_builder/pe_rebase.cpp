#include "pe_rebase.h"

#include <algorithm>
#include <string_view>

#include "ffs_layout.h"
#include "pe_image.h"
#include "pe_relocate.h"
#include "pe_rules.h"
#include "rom_error.h"

namespace rom_builder {
namespace {

// Offset of e_lfanew in the DOS header, and of ImageBase in the PE32
// optional header, which follows the 4-byte signature and 20-byte file header.
constexpr std::size_t kDosNewHeaderOffset = 0x3C;
constexpr std::size_t kOptionalHeaderFromPe = 24;
constexpr std::size_t kImageBaseInOptional = 28;

std::uint32_t Load32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

}  // namespace

pe_check::PeImage ParseForPlacement(std::span<const std::uint8_t> file, const std::string& what) {
  pe_check::PeImage image;
  try {
    image = pe_check::ParsePeImage(file);
  } catch (const pe_check::PeFormatError& error) {
    throw RomBuildError(what + ": not a PE32 image: " + error.what());
  }
  // Every rule of the image checker holds for what goes into a volume (a
  // driver of another subsystem, or one with static initialisers, is no
  // PEI module), except the limit on writable data, which is the
  // checker's option for each module and not one of the layout's.
  const std::vector<pe_check::Finding> broken = pe_check::CheckImage(image, {});
  if (!broken.empty()) {
    throw RomBuildError(what + ": cannot execute in place (" + broken.front().rule +
                        "): " + broken.front().message);
  }
  const pe_check::DataDirectory relocs = image.directory(pe_check::kDirectoryBaseRelocation);
  if (relocs.size == 0) {
    throw RomBuildError(what + ": has no base relocations, so it cannot be moved to its address in the ROM");
  }
  return image;
}

Pe32Facts InspectPe32(std::span<const std::uint8_t> file, const std::string& what) {
  const pe_check::PeImage image = ParseForPlacement(file, what);
  return {image.section_alignment, static_cast<std::uint32_t>(file.size()), image.section_table_offset};
}

RebasedImage RebasePe32(std::span<const std::uint8_t> file, std::uint32_t new_base, const std::string& what) {
  const pe_check::PeImage image = ParseForPlacement(file, what);
  if (new_base % image.section_alignment != 0) {
    throw RomBuildError(what + ": address " + pe_check::Hex(new_base) + " is not aligned to the section alignment " +
                        pe_check::Hex(image.section_alignment));
  }

  RebasedImage rebased;
  rebased.bytes.assign(file.begin(), file.end());
  rebased.section_alignment = image.section_alignment;
  rebased.entry_point = image.entry_point;
  // The file is the memory image (the layout rule holds), up to SizeOfImage.
  std::span<std::uint8_t> memory(rebased.bytes);
  memory = memory.first(std::min<std::size_t>(memory.size(), image.size_of_image));
  try {
    rebased.relocations_applied = pe_check::ApplyBaseRelocations(
        memory, 0, image.directory(pe_check::kDirectoryBaseRelocation), new_base - image.image_base);
  } catch (const pe_check::PeFormatError& error) {
    throw RomBuildError(what + ": " + error.what());
  }
  const std::size_t optional = Load32(rebased.bytes, kDosNewHeaderOffset) + kOptionalHeaderFromPe;
  Store32(rebased.bytes, optional + kImageBaseInOptional, new_base);
  return rebased;
}

}  // namespace rom_builder
