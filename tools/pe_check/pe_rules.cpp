/*
 * Runs a fixed series of checks over a parsed image and collects a finding for each broken rule,
 * so that one run reports them together instead of stopping at the first. CheckImage builds a
 * Checker for a single call; its checks share the image, the options and the growing list of
 * findings, which Run hands over at the end. PE32 and TE images pass through the same checks,
 * which pick the first RVA, the end of the headers or the alignment by format where the two
 * differ. No check relies on an earlier one having passed, so each must cope with values already
 * reported.
 */
#include "pe_rules.h"

#include <algorithm>
#include <string_view>

namespace pe_check {
namespace {

// Size of one section table entry. The TE header has the same size, but the two are separate
// quantities and are kept as separate constants.
constexpr std::uint64_t kSectionHeaderBytes = 40;

// Rounds up to a power-of-two alignment; an alignment that is not one
// (already reported by the layout rule) leaves the value as it is.
std::uint64_t AlignUp(std::uint64_t value, std::uint32_t alignment) {
  // Zero needs its own test, because 0 & (0 - 1) is 0 and would pass as a power of two.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    return value;
  }
  // For example, 0x123 at alignment 0x20 becomes 0x142, and clearing the low five bits gives
  // 0x140. The mask is widened before it is inverted; a 32-bit mask would clear the upper half of
  // the value as well.
  return (value + alignment - 1) & ~static_cast<std::uint64_t>(alignment - 1);
}

class Checker {
 public:
  Checker(const PeImage& image, const CheckOptions& options) : image_(image), options_(options) {}

  // Findings come out in the order of these calls. The list is moved out, so a Checker is good for
  // one run.
  std::vector<Finding> Run() {
    CheckMachineAndSubsystem();
    CheckImports();
    CheckRelocations();
    CheckRelocationsInFile();
    CheckSectionsPresent();
    CheckLayout();
    CheckSectionContents();
    CheckWritable();
    CheckEntryPoint();
    return std::move(findings_);
  }

 private:
  void Fail(std::string_view rule, std::string message) { findings_.push_back({std::string(rule), std::move(message)}); }

  void CheckMachineAndSubsystem() {
    if (image_.machine != kMachineI386) {
      Fail("machine", "machine is " + Hex(image_.machine) + "; expected 0x14C (IA-32)");
    }
    if (image_.subsystem != kSubsystemEfiBootServiceDriver) {
      Fail("subsystem", "subsystem is " + std::to_string(image_.subsystem) +
                            "; expected 11 (EFI boot service driver)");
    }
  }

  void CheckImports() {
    struct Directory {
      std::size_t index;
      const char* name;
    };
    static constexpr Directory kImportDirectories[] = {
        {kDirectoryImport, "import directory"},
        {kDirectoryBoundImport, "bound import directory"},
        {kDirectoryImportAddressTable, "import address table"},
        {kDirectoryDelayImport, "delay-load import directory"},
    };
    // Each directory that is not empty gets its own finding, so an image with both an import
    // directory and an import address table is reported twice under the same rule.
    for (const Directory& directory : kImportDirectories) {
      const DataDirectory entry = image_.directory(directory.index);
      if (!entry.empty()) {
        Fail("imports", std::string("the ") + directory.name + " is not empty (RVA " + Hex(entry.rva) + ", size " +
                            Hex(entry.size) + "); a PEI module imports nothing");
      }
    }
  }

  // The two tests are independent: an image whose flag is set and whose directory is empty gets
  // both findings.
  void CheckRelocations() {
    if ((image_.file_characteristics & kFileRelocsStripped) != 0) {
      Fail("relocations", "the file header says relocations were stripped; the image must be relocatable");
    }
    if (image_.directory(kDirectoryBaseRelocation).size == 0) {
      Fail("relocations", "no base relocations (the relocation directory is empty or absent); "
                          "the image must be relocatable");
    }
  }

  void CheckSectionsPresent() {
    if (image_.sections.empty()) {
      Fail("sections", "the image has no sections");
    }
  }

  void CheckRelocationsInFile() {
    const DataDirectory relocs = image_.directory(kDirectoryBaseRelocation);
    // An empty directory has no range to test, and CheckRelocations reports it.
    if (relocs.size == 0) {
      return;
    }
    // The file is the memory image from RVA FirstRva() on.
    const std::uint64_t first = FirstRva();
    // For a TE image with StrippedSize 440 and a file of 4096 bytes, the file covers RVAs 400 up
    // to, but not including, 4496. The end is summed in 64 bits so that a huge size cannot wrap
    // back into the range.
    if (relocs.rva < first || std::uint64_t{relocs.rva} + relocs.size > first + image_.file_size) {
      Fail("relocations", "the base relocation directory (RVA " + Hex(relocs.rva) + ", " + std::to_string(relocs.size) +
                              " bytes) lies outside the file");
    }
  }

  // RVA of the file's first byte: 0 for PE32; a TE header lies where the
  // stripped headers ended, 40 bytes before the section table.
  std::uint64_t FirstRva() const {
    return image_.format == ImageFormat::kTe ? image_.stripped_size - kTeHeaderSize : 0;
  }

  // In place, the file is the memory image: the same alignment, each
  // section at a file offset equal to its RVA, the headers before the first
  // section, sections in ascending order, and the whole image in the file.
  // A TE image carries no alignment; its headers are the TE header and the
  // section table, which end StrippedSize + 40 bytes per section from RVA 0.
  void CheckLayout() {
    const bool te = image_.format == ImageFormat::kTe;
    if (!te) {
      const std::uint32_t alignment = image_.section_alignment;
      if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        Fail("layout", "section alignment " + Hex(alignment) + " is not a power of two");
      }
      if (image_.file_alignment != alignment) {
        Fail("layout", "file alignment " + Hex(image_.file_alignment) + " differs from section alignment " +
                           Hex(alignment) + "; the file would not be the memory image");
      }
    }
    // Where the first section may begin at the earliest. A TE image with StrippedSize 440 and 3
    // sections gives 440 + 120 = 560 (0x230).
    std::uint64_t previous_end =
        te ? std::uint64_t{image_.stripped_size} + kSectionHeaderBytes * image_.sections.size() : image_.size_of_headers;
    std::string previous = te ? "the TE header and section table" : "the headers";
    std::uint64_t image_end = previous_end;
    for (const Section& section : image_.sections) {
      // A section without raw data has no bytes in the file, so its file offset is not held to
      // anything. In a TE image the offset still counts from the start of the PE32 file, which is
      // why it is compared with the RVA unadjusted.
      if (section.raw_size != 0 && section.raw_pointer != section.virtual_address) {
        Fail("layout", "section " + section.name + " lies at file offset " + Hex(section.raw_pointer) +
                           (te ? " of the PE32 image" : "") + " but at RVA " + Hex(section.virtual_address) +
                           "; they must be equal");
      }
      // This one comparison covers both overlap and order: after a section at 0x400 that takes
      // 0x100 bytes, one at 0x300 starts below 0x500 and is reported. A section that starts
      // exactly at the previous end is accepted.
      if (section.virtual_address < previous_end) {
        Fail("layout", "section " + section.name + " at RVA " + Hex(section.virtual_address) + " overlaps " +
                           previous + ", which end at " + Hex(previous_end));
      }
      previous_end = static_cast<std::uint64_t>(section.virtual_address) + section.virtual_size;
      // The largest end is kept apart from the last one, because with sections out of order the
      // last need not end highest.
      image_end = std::max(image_end, previous_end);
      previous = "section " + section.name;
    }
    if (te) {
      // The stripped part before the TE header is not in the file and must not be counted: an
      // image ending at RVA 0x2000 whose header lies at 0x190 needs 0x1E70 bytes.
      const std::uint64_t needed = image_end - FirstRva();
      if (image_.file_size < needed) {
        Fail("layout", "the image takes " + Hex(needed) + " bytes in memory from its TE header but the file holds " +
                           Hex(image_.file_size));
      }
    } else if (image_.file_size < image_.size_of_image) {
      Fail("layout", "the image takes " + Hex(image_.size_of_image) + " bytes in memory but the file holds " +
                         Hex(image_.file_size));
    }
  }

  void CheckSectionContents() {
    for (const Section& section : image_.sections) {
      // A loader would fill the difference with zeros, but in place there is no loader, and the
      // bytes that follow in the file would be read instead.
      if (section.virtual_size > section.raw_size) {
        Fail("zero-fill", "section " + section.name + " takes " + Hex(section.virtual_size) +
                              " bytes in memory but only " + Hex(section.raw_size) +
                              " in the file; zero-initialised data must be backed by file bytes in place");
      }
      // Matching the prefix also catches grouped names such as .CRT$XCU.
      if (section.name.starts_with(".CRT")) {
        Fail("crt", "section " + section.name +
                        " holds static initialisers; nothing runs them before a PEI module's entry point");
      }
    }
  }

  // Each writable section counts in whole units of the section alignment,
  // which a TE image does not carry: there the PE32 image's, when given.
  void CheckWritable() {
    if (!options_.max_writable_bytes) {
      return;
    }
    const std::uint32_t limit = *options_.max_writable_bytes;
    const std::uint32_t alignment = image_.format == ImageFormat::kTe ? options_.te_section_alignment
                                                                      : image_.section_alignment;
    std::uint64_t total = 0;
    std::string names;
    for (const Section& section : image_.sections) {
      if (!section.writable()) {
        continue;
      }
      // The rounding is done per section, not on the sum: sizes 0x123 and 0x10 at alignment 0x20
      // count as 0x140 + 0x20 = 0x160.
      total += AlignUp(section.virtual_size, alignment);
      names += (names.empty() ? "" : ", ") + section.name + " (" + Hex(section.virtual_size) + ")";
    }
    // Each writable section adds at least its parentheses to `names`, so an empty string means
    // that there was none, whatever the total is.
    if (names.empty()) {
      return;
    }
    // Zero is handled apart because a writable section of virtual size 0 adds nothing to the
    // total, and the comparison below would let it through.
    if (limit == 0) {
      Fail("writable", "writable sections " + names + " are present; this image may have none");
    } else if (total > limit) {
      Fail("writable", "writable sections " + names + " take " + std::to_string(total) + " bytes" +
                           (alignment > 1 ? " rounded to the section alignment" : "") + "; at most " +
                           std::to_string(limit) + " are allowed");
    }
  }

  void CheckEntryPoint() {
    for (const Section& section : image_.sections) {
      const std::uint64_t start = section.virtual_address;
      // The range is half-open, so an entry point equal to the section's end is outside it, and a
      // section of virtual size 0 contains no address.
      if (image_.entry_point >= start && image_.entry_point < start + section.virtual_size) {
        if (!section.executable()) {
          Fail("entry", "the entry point " + Hex(image_.entry_point) + " lies in section " + section.name +
                            ", which is not executable");
        }
        // The first section that contains the address decides. An image without sections falls
        // through to the finding below, in addition to the one from CheckSectionsPresent.
        return;
      }
    }
    Fail("entry", "the entry point " + Hex(image_.entry_point) + " lies in no section");
  }

  // The image and the options are borrowed and must outlive the Checker.
  const PeImage& image_;
  const CheckOptions& options_;
  std::vector<Finding> findings_;
};

}  // namespace

std::vector<Finding> CheckImage(const PeImage& image, const CheckOptions& options) {
  return Checker(image, options).Run();
}

}  // namespace pe_check
