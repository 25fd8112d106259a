/*
 * Builds a TE image in memory from a parsed PE32 image: a new header is filled from the parsed
 * fields and the file's tail is appended. CheckTeConvertible refuses values the header cannot
 * hold, and ConvertToTe runs it before narrowing any of them. The ROM layout also calls the check
 * by itself before placing a module, and converts only after rebasing, because the header takes
 * over the ImageBase it finds.
 */
#include "te_convert.h"

#include <limits>

#include "ffs_layout.h"
#include "pe_rebase.h"
#include "rom_error.h"

namespace rom_builder {
namespace {

// The data directories of a PE32 image, by index, for the refusal of one a
// TE header has no room for.
constexpr const char* kDirectoryNames[] = {
    "export",
    "import",
    "resource",
    "exception",
    "certificate",
    "base relocation",
    "debug",
    "architecture",
    "global pointer",
    "thread-local storage",
    "load configuration",
    "bound import",
    "import address table",
    "delay-load import",
    "runtime descriptor",
    "reserved",
};

}  // namespace

void CheckTeConvertible(const pe_check::PeImage& image, const std::string& what) {
  const std::string refused = what + ": cannot be stored as a TE image: ";
  // These limits guard the narrowing casts in ConvertToTe: 256 sections would be stored as 0.
  if (image.sections.size() > std::numeric_limits<std::uint8_t>::max()) {
    throw RomBuildError(refused + std::to_string(image.sections.size()) +
                        " sections, the TE header counts at most 255");
  }
  if (image.subsystem > std::numeric_limits<std::uint8_t>::max()) {
    throw RomBuildError(refused + "subsystem " + std::to_string(image.subsystem) +
                        " does not fit the TE header's 8-bit field");
  }
  // An offset of 65536 would wrap to a StrippedSize of 0, and every RVA would then resolve to the
  // wrong place.
  if (image.section_table_offset > std::numeric_limits<std::uint16_t>::max()) {
    throw RomBuildError(refused + "the headers before the section table take " +
                        std::to_string(image.section_table_offset) + " bytes, StrippedSize holds at most 65535");
  }
  for (std::size_t index = 0; index < image.directories.size(); ++index) {
    // These two have their own fields in the TE header, so they may be filled.
    if (index == pe_check::kDirectoryBaseRelocation || index == pe_check::kDirectoryDebug) continue;
    const pe_check::DataDirectory entry = image.directories[index];
    if (!entry.empty()) {
      // An image may list more directories than the table names; the bound keeps the lookup inside
      // it.
      const char* name = index < std::size(kDirectoryNames) ? kDirectoryNames[index] : "unnamed";
      throw RomBuildError(refused + "its " + name + " directory (index " + std::to_string(index) + ", RVA " +
                          pe_check::Hex(entry.rva) +
                          ") is not empty; a TE header keeps only the base "
                          "relocation and debug directories");
    }
  }
}

std::vector<std::uint8_t> ConvertToTe(std::span<const std::uint8_t> pe32, const std::string& what) {
  const pe_check::PeImage image = ParseForPlacement(pe32, what);
  CheckTeConvertible(image, what);
  const std::uint32_t stripped = image.section_table_offset;

  // Starts zeroed, so header bytes that no store below touches are 0.
  std::vector<std::uint8_t> te(pe_check::kTeHeaderSize, 0);
  Store16(te, 0, pe_check::kTeSignature);
  Store16(te, pe_check::kTeMachine, image.machine);
  te[pe_check::kTeNumberOfSections] = static_cast<std::uint8_t>(image.sections.size());
  te[pe_check::kTeSubsystem] = static_cast<std::uint8_t>(image.subsystem);
  Store16(te, pe_check::kTeStrippedSize, static_cast<std::uint16_t>(stripped));
  Store32(te, pe_check::kTeEntryPoint, image.entry_point);
  Store32(te, pe_check::kTeBaseOfCode, image.base_of_code);
  // Copied, not computed, so the caller must have rebased the image already.
  Store64(te, pe_check::kTeImageBase, image.image_base);
  const pe_check::DataDirectory relocs = image.directory(pe_check::kDirectoryBaseRelocation);
  const pe_check::DataDirectory debug = image.directory(pe_check::kDirectoryDebug);
  Store32(te, pe_check::kTeRelocationDirectory, relocs.rva);
  Store32(te, pe_check::kTeRelocationDirectory + 4, relocs.size);
  Store32(te, pe_check::kTeDebugDirectory, debug.rva);
  Store32(te, pe_check::kTeDebugDirectory + 4, debug.size);
  // Section headers are copied unadjusted, so file offsets in them still count from the PE32
  // start. With 376 bytes stripped, PE32 offset 4096 lies at 4096 - 376 + 40 = 3760 here.
  te.insert(te.end(), pe32.begin() + stripped, pe32.end());
  return te;
}

}  // namespace rom_builder
