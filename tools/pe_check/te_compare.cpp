/*
 * Compares a TE image with a PE32 image in two stages: first the parsed header fields and data
 * directories, then the raw bytes. The byte stage works on a private copy of the PE32 file that is
 * first moved to the TE image's base, and runs only when the stripped size and section count
 * agree. It goes from the narrow to the broad, from the section table to each section to the whole
 * body, so that a difference is reported at the most telling place and not repeated as a general
 * one. Findings build up in one list that Run returns.
 */
#include "te_compare.h"

#include <algorithm>
#include <optional>
#include <string>

#include "pe_relocate.h"

namespace pe_check {
namespace {

constexpr std::uint64_t kSectionHeaderBytes = 40;

// The first offset at which the two ranges differ, if they do.
std::optional<std::uint64_t> FirstDifference(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const auto [at_a, at_b] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  // Ranges of unequal length differ even if one begins the other: 3 bytes against the same 3 and 2
  // more differ at offset 3.
  if (at_a == a.end() && at_b == b.end()) return std::nullopt;
  return static_cast<std::uint64_t>(at_a - a.begin());
}

// The bytes [offset, offset + size) of a file, cut at its end. The parser
// holds a section's raw data to the file only where the section has some:
// one without raw data may name any offset, past the end too.
std::span<const std::uint8_t> Slice(std::span<const std::uint8_t> bytes, std::uint64_t offset, std::uint64_t size) {
  // This test comes first because subspan requires an offset within the span, and the subtraction
  // below would otherwise wrap. Subtracting, rather than adding offset and size, keeps the limit
  // from overflowing.
  if (offset >= bytes.size()) return {};
  return bytes.subspan(offset, std::min<std::uint64_t>(size, bytes.size() - offset));
}

class Comparison {
 public:
  Comparison(std::span<const std::uint8_t> te_bytes, const PeImage& te, std::span<const std::uint8_t> pe32_bytes,
             const PeImage& pe32)
      : te_bytes_(te_bytes), te_(te), pe32_bytes_(pe32_bytes), pe32_(pe32) {}

  std::vector<Finding> Run() {
    CompareHeader();
    CompareDirectories();
    // Bytes are compared only where the two images agree on where they lie.
    if (te_.stripped_size == pe32_.section_table_offset && te_.sections.size() == pe32_.sections.size()) {
      CompareBytes();
    }
    return std::move(findings_);
  }

 private:
  void Fail(const char* rule, std::string message) { findings_.push_back({rule, std::move(message)}); }

  void Field(const char* name, std::uint64_t te, std::uint64_t pe32) {
    if (te != pe32) {
      Fail("te-header",
           std::string(name) + " is " + Hex(te) + " in the TE header but " + Hex(pe32) + " in the PE32 image");
    }
  }

  // ImageBase is left out on purpose: the two may differ, and CompareBytes evens that out by
  // rebasing.
  void CompareHeader() {
    Field("Machine", te_.machine, pe32_.machine);
    Field("NumberOfSections", te_.sections.size(), pe32_.sections.size());
    Field("Subsystem", te_.subsystem, pe32_.subsystem);
    Field("AddressOfEntryPoint", te_.entry_point, pe32_.entry_point);
    Field("BaseOfCode", te_.base_of_code, pe32_.base_of_code);
    if (te_.stripped_size != pe32_.section_table_offset) {
      Fail("stripped-size", "StrippedSize is " + std::to_string(te_.stripped_size) +
                                ", but the PE32 headers before the section table take " +
                                std::to_string(pe32_.section_table_offset) + " bytes");
    }
  }

  // The walk follows the PE32 image's directories. The two that a TE header has room for must
  // match; any other must be empty, since its loss would go unseen in the TE image.
  void CompareDirectories() {
    for (std::size_t index = 0; index < pe32_.directories.size(); ++index) {
      const DataDirectory pe32 = pe32_.directories[index];
      if (index == kDirectoryBaseRelocation || index == kDirectoryDebug) {
        const DataDirectory te = te_.directory(index);
        if (te.rva != pe32.rva || te.size != pe32.size) {
          Fail("te-directories", std::string(index == kDirectoryDebug ? "the debug" : "the base relocation") +
                                     " directory is RVA " + Hex(te.rva) + ", " + std::to_string(te.size) +
                                     " bytes in the TE header but RVA " + Hex(pe32.rva) + ", " +
                                     std::to_string(pe32.size) + " bytes in the PE32 image");
        }
      } else if (!pe32.empty()) {
        Fail("te-directories", "data directory " + std::to_string(index) + " of the PE32 image (RVA " + Hex(pe32.rva) +
                                   ") is not empty, and the TE header cannot carry it");
      }
    }
  }

  void CompareBytes() {
    // The PE32 image as it would lie at the TE image's base.
    std::vector<std::uint8_t> rebased(pe32_bytes_.begin(), pe32_bytes_.end());
    std::span<std::uint8_t> memory(rebased);
    // Relocations may touch only the part that belongs to the image in memory. Bytes of the file
    // past SizeOfImage stay in `rebased` and still take part in the comparison.
    memory = memory.first(std::min<std::size_t>(memory.size(), pe32_.size_of_image));
    try {
      // First RVA 0 treats file offsets as RVAs, which fits a PE32 file laid out for execution in
      // place. The delta wraps modulo 2^32 when the TE base is lower. With equal bases it is 0,
      // and the call still checks the directory.
      ApplyBaseRelocations(memory, 0, pe32_.directory(kDirectoryBaseRelocation), te_.image_base - pe32_.image_base);
    } catch (const PeFormatError& error) {
      Fail("te-bytes", std::string("the PE32 image cannot be rebased to the TE image's base ") + Hex(te_.image_base) +
                           ": " + error.what());
      // A failed rebase may leave the copy half changed, and comparing it would report differences
      // that come from the failure alone.
      return;
    }
    const std::span<const std::uint8_t> pe32(rebased);
    const std::uint64_t stripped = te_.stripped_size;

    const std::uint64_t table = kSectionHeaderBytes * te_.sections.size();
    const bool table_same = !FirstDifference(Slice(te_bytes_, kTeHeaderSize, table), Slice(pe32, stripped, table));
    if (!table_same) {
      Fail("te-bytes", "the section table differs from the PE32 image's");
    }
    // Starts from the table's result, so that a differing table also holds back the general
    // finding at the end.
    bool sections_same = table_same;
    for (std::size_t i = 0; i < te_.sections.size(); ++i) {
      const Section& section = te_.sections[i];
      const Section& original = pe32_.sections[i];
      // Size and offset are part of the section table, so a mismatch has been reported there, and
      // the bytes would not line up.
      if (section.raw_size != original.raw_size || section.raw_pointer != original.raw_pointer) continue;
      // The same section lies at different offsets in the two files: the TE parser's FileOffset
      // gives the one, the raw pointer the other.
      const auto difference = FirstDifference(Slice(te_bytes_, te_.FileOffset(section), section.raw_size),
                                              Slice(pe32, original.raw_pointer, original.raw_size));
      if (difference) {
        sections_same = false;
        Fail("te-bytes", "section " + section.name + " differs from the PE32 image's" +
                             (te_.image_base != pe32_.image_base ? " rebased to " + Hex(te_.image_base) : "") +
                             ", first at RVA " + Hex(section.virtual_address + *difference));
      }
    }
    // Everything else after the stripped headers, up to the end of the file.
    const std::span<const std::uint8_t> te_body = Slice(te_bytes_, kTeHeaderSize, te_bytes_.size());
    // Both bodies begin with the section table and so include what was compared above. That is why
    // the last finding is made only when table and sections matched: what is left must lie between
    // or after them.
    const std::span<const std::uint8_t> pe32_body = Slice(pe32, stripped, pe32.size());
    if (te_body.size() != pe32_body.size()) {
      Fail("te-bytes", "the TE image holds " + std::to_string(te_body.size()) +
                           " bytes after its header, the PE32 image " + std::to_string(pe32_body.size()) +
                           " after its stripped headers");
    } else if (const auto difference = FirstDifference(te_body, pe32_body); difference && sections_same) {
      // Body offset 0 corresponds to file offset StrippedSize of the PE32 image, which is also the
      // RVA in place: with 440 stripped bytes, a difference at 328 is at RVA 768 (0x300).
      Fail("te-bytes",
           "the bytes between the sections differ from the PE32 image's, first at RVA " + Hex(stripped + *difference));
    }
  }

  // Both files and both parsed images are borrowed, and they must stay alive until Run returns.
  std::span<const std::uint8_t> te_bytes_;
  const PeImage& te_;
  std::span<const std::uint8_t> pe32_bytes_;
  const PeImage& pe32_;
  std::vector<Finding> findings_;
};

}  // namespace

std::vector<Finding> CompareTeWithPe32(std::span<const std::uint8_t> te_bytes, const PeImage& te,
                                       std::span<const std::uint8_t> pe32_bytes, const PeImage& pe32) {
  return Comparison(te_bytes, te, pe32_bytes, pe32).Run();
}

}  // namespace pe_check
