#include "pe_rebase.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "ffs_layout.h"
#include "pe_image.h"
#include "pe_rules.h"
#include "rom_error.h"

namespace rom_builder {
namespace {

// Offset of e_lfanew in the DOS header, and of ImageBase in the PE32
// optional header, which follows the 4-byte signature and 20-byte file header.
constexpr std::size_t kDosNewHeaderOffset = 0x3C;
constexpr std::size_t kOptionalHeaderFromPe = 24;
constexpr std::size_t kImageBaseInOptional = 28;

// Base relocation block: page RVA, block size (header included), then
// 16-bit entries: type in bits 15:12, offset within the page in bits 11:0.
constexpr std::uint32_t kRelocBlockHeader = 8;
constexpr unsigned kRelocTypeShift = 12;
constexpr std::uint16_t kRelocOffsetMask = 0x0FFF;
constexpr std::uint16_t kRelocAbsolute = 0;  // padding, nothing to apply
constexpr std::uint16_t kRelocHighLow = 3;   // the 32-bit word at the site

// The checker's rules that decide whether an image can be placed in flash
// and run there: the others (subsystem, writable data, ...) are the image
// checker's business, not a reason to refuse a layout.
const std::set<std::string, std::less<>> kPlacementRules = {"machine", "imports", "relocations", "layout", "zero-fill"};

std::uint32_t Load32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

std::uint16_t Load16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

pe_check::PeImage ParseForPlacement(std::span<const std::uint8_t> file, const std::string& what) {
  pe_check::PeImage image;
  try {
    image = pe_check::ParsePeImage(file);
  } catch (const pe_check::PeFormatError& error) {
    throw RomBuildError(what + ": not a PE32 image: " + error.what());
  }
  for (const pe_check::Finding& finding : pe_check::CheckImage(image, {})) {
    if (kPlacementRules.contains(finding.rule)) {
      throw RomBuildError(what + ": cannot execute in place (" + finding.rule + "): " + finding.message);
    }
  }
  const pe_check::DataDirectory relocs = image.directory(pe_check::kDirectoryBaseRelocation);
  if (relocs.size == 0) {
    throw RomBuildError(what + ": has no base relocations, so it cannot be moved to its address in the ROM");
  }
  return image;
}

}  // namespace

Pe32Facts InspectPe32(std::span<const std::uint8_t> file, const std::string& what) {
  const pe_check::PeImage image = ParseForPlacement(file, what);
  return {image.section_alignment, static_cast<std::uint32_t>(file.size())};
}

RebasedImage RebasePe32(std::span<const std::uint8_t> file, std::uint32_t new_base, const std::string& what) {
  const pe_check::PeImage image = ParseForPlacement(file, what);
  const pe_check::DataDirectory relocs = image.directory(pe_check::kDirectoryBaseRelocation);
  if (new_base % image.section_alignment != 0) {
    throw RomBuildError(what + ": address " + pe_check::Hex(new_base) + " is not aligned to the section alignment " +
                        pe_check::Hex(image.section_alignment));
  }

  RebasedImage rebased;
  rebased.bytes.assign(file.begin(), file.end());
  rebased.section_alignment = image.section_alignment;
  rebased.entry_point = image.entry_point;
  const std::uint32_t delta = new_base - image.image_base;
  std::span<std::uint8_t> bytes(rebased.bytes);

  const std::uint64_t end = std::uint64_t{relocs.rva} + relocs.size;
  if (end > bytes.size()) {
    throw RomBuildError(what + ": the base relocation directory (RVA " + pe_check::Hex(relocs.rva) + ", " +
                        std::to_string(relocs.size) + " bytes) lies beyond the end of the image");
  }
  std::uint64_t block = relocs.rva;
  while (block + kRelocBlockHeader <= end) {
    const std::uint32_t page = Load32(bytes, block);
    const std::uint32_t block_size = Load32(bytes, block + 4);
    if (block_size < kRelocBlockHeader || block_size % 2 != 0 || block + block_size > end) {
      throw RomBuildError(what + ": base relocation block at RVA " + pe_check::Hex(block) + " has size " +
                          std::to_string(block_size) + ", which does not fit the directory");
    }
    for (std::uint64_t entry = block + kRelocBlockHeader; entry < block + block_size; entry += 2) {
      const std::uint16_t value = Load16(bytes, entry);
      const std::uint16_t type = value >> kRelocTypeShift;
      const std::uint64_t site = std::uint64_t{page} + (value & kRelocOffsetMask);
      if (type == kRelocAbsolute) {
        continue;
      }
      if (type != kRelocHighLow) {
        throw RomBuildError(what + ": base relocation of type " + std::to_string(type) + " at RVA " +
                            pe_check::Hex(site) + " is not supported (IA-32 images use type 3)");
      }
      if (site + 4 > image.size_of_image || site + 4 > bytes.size()) {
        throw RomBuildError(what + ": base relocation at RVA " + pe_check::Hex(site) + " lies outside the image");
      }
      Store32(bytes, site, Load32(bytes, site) + delta);
      ++rebased.relocations_applied;
    }
    block += block_size;
  }

  const std::size_t optional = Load32(bytes, kDosNewHeaderOffset) + kOptionalHeaderFromPe;
  Store32(bytes, optional + kImageBaseInOptional, new_base);
  return rebased;
}

}  // namespace rom_builder
